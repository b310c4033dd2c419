/*
 * Supplies what the speech-to-text tests share: throwaway TLS certificates, a private home
 * directory with log readers, audio builders, scripted server answers and a session runner. The
 * certificates are made once per test program, and each IsolatedHome then points the process
 * environment at them and at its own folder. The runner drives the session and an optional audio
 * feeder on one io_context, then drains both channels so a test can examine the outcome
 * afterwards.
 */
#include "stt_fixture.h"

#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "stt/pcm_frames.h"

namespace quillet::testing {

namespace asio = boost::asio;

namespace {

class CertificateEnvironment : public ::testing::Environment {
  public:
    // Runs before the first test. A failed assertion returns early and leaves s_folder empty, so
    // the path is published only once the certificates exist.
    void SetUp() override {
        m_folder.emplace();
        ASSERT_TRUE(make_test_certificates(m_folder->path()))
            << "openssl could not make the test CA";
        s_folder = m_folder->path();
    }
    void TearDown() override { m_folder.reset(); }

    // Static so that certificate_folder() can reach it without the environment object, which
    // GoogleTest owns.
    static inline std::filesystem::path s_folder;

  private:
    std::optional<TempFolder> m_folder;
};

// The initializer registers the environment before main() starts the tests. Nothing reads the
// pointer, and GoogleTest deletes the object, so it must not be deleted here.
[[maybe_unused]] const auto* const REGISTERED =
    ::testing::AddGlobalTestEnvironment(new CertificateEnvironment);

asio::awaitable<void> feed(AudioSender sender, std::vector<audio::AudioChunk> chunks,
                           bool keep_open) {
    for (auto& chunk : chunks)
        sender.send(std::move(chunk));
    // The sender lives in this coroutine's frame. Returning destroys it, while waiting on the
    // timer keeps it alive, so the queue stays open with no more audio arriving.
    if (keep_open) {
        asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await forever.async_wait(asio::use_awaitable);
    }
}

}  // namespace

const std::filesystem::path& certificate_folder() {
    return CertificateEnvironment::s_folder;
}

TlsFiles server_tls_files() {
    return {certificate_folder() / "server.pem", certificate_folder() / "server.key"};
}

// Needs the certificate folder, so it must be constructed after the global environment's SetUp, as
// test fixtures are. The state folder set here is the one raw_log() reads from.
IsolatedHome::IsolatedHome() {
    m_env.set("HOME", m_home.path().string());
    m_env.unset("XDG_CONFIG_HOME");
    m_env.set("XDG_STATE_HOME", (m_home.path() / "state").string());
    m_env.set("SSL_CERT_FILE", (certificate_folder() / "ca.pem").string());
}

// A log that was never written gives an empty string, not an error.
std::string IsolatedHome::raw_log() const {
    std::ifstream in(m_home.path() / "state" / "quillet" / "app.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> IsolatedHome::log_messages() const {
    std::vector<std::string> messages;
    std::istringstream lines(raw_log());
    for (std::string line; std::getline(lines, line);) {
        // Cuts through the first "] ", so "[12:00] hello" becomes "hello". A line without that
        // mark is kept whole.
        const std::size_t stamp_end = line.find("] ");
        messages.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 2));
    }
    return messages;
}

// Counts exact matches of the whole message after the stamp; a message that merely contains the
// text does not count.
std::size_t IsolatedHome::log_count(const std::string& message) const {
    std::size_t count = 0;
    for (const auto& line : log_messages())
        count += line == message ? 1 : 0;
    return count;
}

stt::SttSettings settings_for(const std::string& server_url, const std::string& token) {
    stt::SttSettings settings;
    settings.server_url = server_url;
    settings.auth_token = token;
    settings.language_hints = {"ko"};
    settings.language_hints_strict = true;
    return settings;
}

// Samples rise by one, so lost or reordered audio shows up: 3 samples from 10 give 10, 11, 12.
// Past 32767 the values wrap to -32768.
audio::AudioChunk counting_chunk(std::size_t samples, std::int16_t first) {
    audio::AudioChunk chunk(samples);
    for (std::size_t i = 0; i < samples; ++i)
        chunk[i] = static_cast<std::int16_t>(first + static_cast<std::int16_t>(i));
    return chunk;
}

// Chunk boundaries vanish in the result, so audio compares equal however it was split.
std::string pcm_text(const std::vector<audio::AudioChunk>& chunks) {
    stt::PcmBytes bytes;
    for (const auto& chunk : chunks)
        stt::append_pcm(bytes, chunk);
    return std::string(bytes.begin(), bytes.end());
}

Feeder queue_then_close(std::vector<audio::AudioChunk> chunks) {
    // The chunks are copied on each call, so the same feeder can be used for more than one
    // session.
    return [chunks](AudioSender sender) { return feed(std::move(sender), chunks, false); };
}

Feeder queue_and_keep_open(std::vector<audio::AudioChunk> chunks) {
    return [chunks](AudioSender sender) { return feed(std::move(sender), chunks, true); };
}

// Empty both when the session succeeded and when it never finished; is() tells those two apart.
std::string SessionRun::error_text() const {
    if (!result || result->has_value())
        return "";
    return result->error().to_string();
}

bool SessionRun::is(stt::SttOutcome outcome) const {
    return result && result->has_value() && result->value() == outcome;
}

SessionRun run_session(SpeechState& speech, const stt::SttSettings& settings, Feeder feeder,
                       std::vector<audio::AudioChunk> replay, stt::SttTimings timings,
                       std::chrono::milliseconds limit) {
    asio::io_context io;
    auto [audio_sender, audio_receiver] = make_unbounded_channel<audio::AudioChunk>();
    auto [text_sender, text_receiver] = make_unbounded_channel<stt::TranscriptUpdate>();
    SessionRun run;
    const auto started = std::chrono::steady_clock::now();

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            stt::SttSessionParams params{
                .settings = settings,
                .replay_chunks = std::move(replay),
                .stt_connected = run.connected,
                .audio_queue = audio_receiver,
                .transcripts = text_sender,
                .speech = speech,
                .timings = timings,
            };
            auto result = co_await stt::run_stt_session(std::move(params));
            run.result.emplace(std::move(result));
            run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            // Ends run_for() as soon as the session is done. Without it, a feeder that keeps the
            // queue open would hold the loop until the limit.
            io.stop();
        },
        [](std::exception_ptr error) {
            if (error)
                std::rethrow_exception(error);
        });
    if (feeder)
        asio::co_spawn(io, feeder(std::move(audio_sender)), [](std::exception_ptr) {});
    else
        audio_sender.close();
    io.run_for(limit);
    EXPECT_TRUE(run.result) << "the session did not end within " << limit.count() << " ms";

    while (auto update = text_receiver.try_receive())
        run.updates.push_back(std::move(*update));
    // Counts the chunks still queued after the run, meaning those the session did not take.
    while (audio_receiver.try_receive())
        ++run.chunks_left_in_queue;
    return run;
}

asio::awaitable<void> finish_at_end_of_audio(ScriptedConnection& c) {
    const bool accepted = co_await c.accept();
    if (accepted)
        co_await answer_end_of_audio(c);
}

asio::awaitable<void> answer_end_of_audio(ScriptedConnection& c) {
    // False means the end of audio was not seen, and then no finished message is sent.
    const bool ended = co_await c.read_until_end_of_audio();
    if (ended)
        co_await c.send_text(R"({"finished":true})");
}

}  // namespace quillet::testing
