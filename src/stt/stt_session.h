#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "audio/audio_chunk.h"
#include "core/channel.h"
#include "core/error.h"
#include "core/speech_state.h"
#include "stt/stt_settings.h"
#include "stt/transcript_update.h"

namespace quillet::stt {

// How a session that did not fail ended: the server finished the stream, or a hibernation
// fold closed it.
enum class SttOutcome : std::uint8_t { Finished, Folded };

// The session's clocks; tests shorten them, the application keeps these values.
struct SttTimings {
    std::chrono::milliseconds keepalive_interval{10'000};
    std::chrono::milliseconds tick{100};
    // A fold ends this long after its end of audio when the server does not finish first.
    std::chrono::milliseconds fold_limit{2'000};
};

// One connection attempt. The references belong to the caller (the supervisor) and must
// outlive the run; the audio queue keeps whatever the session did not read.
struct SttSessionParams {
    const SttSettings& settings;
    // Audio kept while no connection was open, sent before live audio.
    std::vector<audio::AudioChunk> replay_chunks;
    // Set once the upgrade succeeded, before the configuration message.
    bool& stt_connected;
    UnboundedReceiver<audio::AudioChunk>& audio_queue;
    UnboundedSender<TranscriptUpdate>& transcripts;
    // Refreshed when speech is recognised; asks for the fold.
    SpeechState& speech;
    SttTimings timings = {};
};

// Runs one speech-to-text connection from the handshake to its end: configuration,
// replay, live audio in frames of at least 100 ms, keepalives, recognition results as
// TranscriptUpdates, the end-of-audio sequence once the audio queue closes, and the fold
// while `speech` asks for hibernation. Never sends a close frame. Errors carry the texts the
// supervisor classifies ("failed to connect to STT server", "STT websocket closed: code=…").
// Runs on the caller's strand, or on a new strand when the caller is on none. May be
// cancelled; the connection is then dropped.
[[nodiscard]] boost::asio::awaitable<ErrorOr<SttOutcome>> run_stt_session(SttSessionParams params);

}  // namespace quillet::stt
