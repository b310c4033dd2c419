#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "audio/audio_chunk.h"
#include "core/channel.h"
#include "core/error.h"
#include "core/speech_state.h"
#include "stt/stt_session.h"
#include "stt/stt_settings.h"
#include "stt/transcript_update.h"
#include "support/scoped_env.h"
#include "ws_test_server.h"

namespace quillet::testing {

// The test CA and certificates, made once for the whole run.
[[nodiscard]] const std::filesystem::path& certificate_folder();
[[nodiscard]] TlsFiles server_tls_files();

// Every test gets its own home, settings and log folders; the log can be read back.
class IsolatedHome : public ::testing::Test {
  protected:
    IsolatedHome();
    [[nodiscard]] const std::filesystem::path& home() const { return m_home.path(); }
    // The application log's messages, without their time stamps.
    [[nodiscard]] std::vector<std::string> log_messages() const;
    [[nodiscard]] std::string raw_log() const;
    [[nodiscard]] std::size_t log_count(const std::string& message) const;

    TempFolder m_home;
    ScopedEnv m_env;
};

[[nodiscard]] stt::SttSettings settings_for(const std::string& server_url,
                                            const std::string& token = "tok-123");

// `samples` samples counting up from `first`.
[[nodiscard]] audio::AudioChunk counting_chunk(std::size_t samples, std::int16_t first = 0);
// The little-endian bytes of the chunks, as a frame would carry them.
[[nodiscard]] std::string pcm_text(const std::vector<audio::AudioChunk>& chunks);

using AudioSender = UnboundedSender<audio::AudioChunk>;
using Feeder = std::function<boost::asio::awaitable<void>(AudioSender)>;

// Queues the chunks and then ends the recording.
[[nodiscard]] Feeder queue_then_close(std::vector<audio::AudioChunk> chunks);
// Queues the chunks and keeps the recording open.
[[nodiscard]] Feeder queue_and_keep_open(std::vector<audio::AudioChunk> chunks);

struct SessionRun {
    std::optional<ErrorOr<stt::SttOutcome>> result;
    std::vector<stt::TranscriptUpdate> updates;
    bool connected = false;
    std::size_t chunks_left_in_queue = 0;
    std::chrono::milliseconds took{0};

    [[nodiscard]] std::string error_text() const;
    [[nodiscard]] bool is(stt::SttOutcome outcome) const;
};

// Runs one session on the test thread with the feeder beside it; gives up after `limit`.
[[nodiscard]] SessionRun run_session(SpeechState& speech, const stt::SttSettings& settings,
                                     Feeder feeder, std::vector<audio::AudioChunk> replay = {},
                                     stt::SttTimings timings = {},
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// Script pieces: accept, then answer the end of audio with "finished"; or only the answer.
[[nodiscard]] boost::asio::awaitable<void> finish_at_end_of_audio(ScriptedConnection& c);
[[nodiscard]] boost::asio::awaitable<void> answer_end_of_audio(ScriptedConnection& c);

}  // namespace quillet::testing
