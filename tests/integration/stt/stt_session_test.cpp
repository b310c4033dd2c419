/*
 * Drives real speech-to-text sessions against a scripted local WebSocket server and checks what
 * each side saw. The usual path is that a test gives the server a script, run_session plays a
 * feeder's audio through the session on the test thread, and the test then compares the returned
 * outcome, the transcript updates, the frames the server recorded and the log. The script has to
 * be set before the run, and a connection's record is read only once the server has marked it as
 * ended. Helper coroutines supply the server's ways of ending a connection and are combined into
 * table-driven cases. The speech state and the home folder live as long as one test, so runs
 * looped inside a test share them and their log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.h"
#include "core/speech_state.h"
#include "stt_fixture.h"

namespace quillet::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using stt::SttOutcome;
using stt::TranscriptUpdate;

// Compared with a frame's payload byte for byte, so even a different spacing of the same JSON
// would not count as a keepalive.
constexpr std::string_view KEEPALIVE = R"({"type":"keepalive"})";

// Waits on the coroutine's own executor. The session runs on the same thread as the feeder, so a
// blocking sleep here would stop the session too and falsify the timing tests.
asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Lowers ASCII header names for comparison. The lambda takes unsigned char because std::tolower is
// undefined for negative values, which a plain char can hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class SttSession : public IsolatedHome {
  protected:
    // Shared with the session under test, which reads the hibernation request from it and stores
    // the time of the last speech. It is new for each test but not for each run, so a loop that
    // sets a flag must clear it again.
    SpeechState m_speech;

    // The one connection's record, once the server has seen it end.
    ConnectionRecord finished_connection(const WsTestServer& server) {
        // The server records on its own side, so the run can return before the last frames are in
        // the record. Waiting for the ended mark keeps the frame counts in the tests from racing
        // with it.
        EXPECT_TRUE(
            server.wait_until([](const auto& c) { return !c.empty() && c.back().ended; }, 5s));
        auto connections = server.connections();
        EXPECT_EQ(connections.size(), 1u);
        // A function that returns a value cannot use the ASSERT macros, so after a failed wait it
        // carries on; the empty record avoids calling back() on an empty list.
        return connections.empty() ? ConnectionRecord{} : connections.back();
    }
};

TEST_F(SttSession, HandshakeCarriesTheTokenOnlyAndTheConfigurationIsExact) {
    WsTestServer server;
    server.set_script(finish_at_end_of_audio);
    // The three extra slashes must vanish: the request line expected below has a single slash
    // before stt.
    auto settings = settings_for(server.server_url() + "///", "tok-123");
    settings.terms = {"퀼렛", "Beast"};
    settings.context_general = {{"domain", "소프트웨어"}};
    settings.language_hints = {"ko", "en"};
    settings.language_hints_strict = false;

    // The recording ends without a single chunk, so the run consists of the handshake, the
    // configuration and the end-of-audio sequence.
    auto run = run_session(m_speech, settings, queue_then_close({}));
    EXPECT_TRUE(run.is(SttOutcome::Finished)) << run.error_text();
    EXPECT_TRUE(run.connected);

    const auto record = finished_connection(server);
    EXPECT_EQ(record.request_line, "GET /stt?token=tok-123 HTTP/1.1");
    std::vector<std::string> names;
    for (const auto& [name, value] : record.headers) {
        names.push_back(lower(name));
        if (lower(name) == "host") {
            EXPECT_EQ(value, "127.0.0.1:" + std::to_string(server.port()));
        }
    }
    // Header order is not under test, but the set is: comparing the whole sorted list makes one
    // additional header, such as an authorization or user agent line, fail the test.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"connection", "host", "sec-websocket-key",
                                               "sec-websocket-version", "upgrade"}));

    ASSERT_FALSE(record.frames.empty());
    EXPECT_TRUE(record.frames[0].is_text());
    // Compared as text, so key order matters: the keys are alphabetical at each level, for example
    // general before terms. A new setting has to be inserted at its sorted place here.
    EXPECT_EQ(
        record.frames[0].payload,
        R"({"audio_format":"pcm_s16le","context":{"general":[{"key":"domain","value":"소프트웨어"}],)"
        R"("terms":["퀼렛","Beast"]},"enable_endpoint_detection":true,)"
        R"("language_hints":["ko","en"],"language_hints_strict":false,)"
        R"("max_endpoint_delay_ms":800,"num_channels":1,"sample_rate":16000})");
    EXPECT_EQ(log_count("바이어스 단어 2개·도메인 문맥 1개 전송"), 1u);
    // The token travels in the query only; it never reaches the log.
    EXPECT_EQ(raw_log().find("tok-123"), std::string::npos);
}

TEST_F(SttSession, AudioLeavesInFramesOfAHundredMillisecondsThenTheEndOfAudioSequence) {
    struct Case {
        const char* name;
        // Counted in samples, while audio_frames is counted in bytes; a sample takes two bytes.
        std::vector<std::size_t> chunk_samples;
        std::vector<std::size_t> audio_frames;  // before the padding
    };
    // A frame leaves as soon as the buffered chunks reach 3200 bytes, which is 100 ms at 16000
    // samples of two bytes a second. Two chunks of 1000 samples make 4000 bytes and go out
    // together; a last chunk of 250 samples stays below the mark and leaves as 500 bytes when the
    // recording ends. Chunks are never split, so 5000 samples become one frame of 10000 bytes.
    const Case cases[] = {
        {"a remainder goes out first", {1000, 1000, 1000, 1000, 250}, {4000, 4000, 500}},
        {"nothing buffered: padding and marker only", {1000, 1000, 1000, 1000}, {4000, 4000}},
        {"long chunks stay whole", {5000, 1}, {10000, 2}},
    };
    for (const auto& c : cases) {
        WsTestServer server;
        server.set_script(finish_at_end_of_audio);
        std::vector<audio::AudioChunk> chunks;
        std::int16_t next = 0;
        for (auto samples : c.chunk_samples) {
            chunks.push_back(counting_chunk(samples, next));
            // The numbering runs on across chunks, so a lost, repeated or swapped chunk shows up
            // when the payloads are joined and compared below.
            next = static_cast<std::int16_t>(next + samples);
        }
        auto run =
            run_session(m_speech, settings_for(server.server_url()), queue_then_close(chunks));
        EXPECT_TRUE(run.is(SttOutcome::Finished)) << c.name << ": " << run.error_text();

        const auto frames = frames_after_configuration(finished_connection(server));
        // The two extra frames are the padding and the end marker. This has to be an ASSERT
        // because the loop below indexes frames by the expected count.
        ASSERT_EQ(frames.size(), c.audio_frames.size() + 2) << c.name;
        std::string audio;
        for (std::size_t i = 0; i < c.audio_frames.size(); ++i) {
            EXPECT_TRUE(frames[i].is_binary()) << c.name;
            // The WebSocket protocol requires a client to mask its frames; fin shows that the
            // audio was not fragmented into continuation frames.
            EXPECT_TRUE(frames[i].fin && frames[i].masked) << c.name;
            EXPECT_EQ(frames[i].payload.size(), c.audio_frames[i]) << c.name << " frame " << i;
            audio += frames[i].payload;
        }
        EXPECT_EQ(audio, pcm_text(chunks)) << c.name;
        const auto& padding = frames[c.audio_frames.size()];
        EXPECT_TRUE(padding.is_binary() && padding.fin) << c.name;
        // 9600 zero bytes are 4800 samples, or 300 ms of silence. They go out even when no audio
        // was left in the buffer.
        EXPECT_EQ(padding.payload, std::string(9600, '\0')) << c.name;
        // An empty text frame marks the end of the audio, and nothing may follow it.
        const auto& marker = frames.back();
        EXPECT_TRUE(marker.is_text() && marker.payload.empty()) << c.name;
    }
}

TEST_F(SttSession, ReplayGoesFirstInFramesCutOnChunkBoundaries) {
    WsTestServer server;
    server.set_script(finish_at_end_of_audio);
    // 3500 samples in four chunks: the first two make 4000 bytes and fill a frame, the last two
    // make only 3000 bytes. That short rest must leave as a frame of its own and not be topped up
    // with live audio.
    const std::vector<audio::AudioChunk> replay = {
        counting_chunk(1000, 0), counting_chunk(1000, 1000), counting_chunk(1000, 2000),
        counting_chunk(500, 3000)};
    // Starts at -5000 so that its values, up to -3401, cannot be mistaken for the replay's 0 to
    // 3499.
    const std::vector<audio::AudioChunk> live = {counting_chunk(1600, -5000)};
    auto run =
        run_session(m_speech, settings_for(server.server_url()), queue_then_close(live), replay);
    EXPECT_TRUE(run.is(SttOutcome::Finished)) << run.error_text();

    const auto frames = frames_after_configuration(finished_connection(server));
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].payload, pcm_text({replay[0], replay[1]}));
    EXPECT_EQ(frames[1].payload, pcm_text({replay[2], replay[3]}));
    EXPECT_EQ(frames[2].payload, pcm_text(live));
    EXPECT_EQ(frames[3].payload.size(), 9600u);
    EXPECT_EQ(frames[4].payload, "");
}

// While audio flows no keepalive goes out; once it stops, every keepalive tick that finds
// the last audio frame an interval old sends one, until audio flows again.
TEST_F(SttSession, KeepalivesFillOnlyTheSilences) {
    constexpr auto INTERVAL = 200ms;
    WsTestServer server;
    server.set_script(finish_at_end_of_audio);
    // Chunks come 90 ms apart, well inside the 200 ms interval, so the two bursts leave no room
    // for a keepalive. When the coroutine returns, its sender goes away and the recording ends.
    Feeder feeder = [](AudioSender sender) -> asio::awaitable<void> {
        for (int i = 0; i < 8; ++i) {
            sender.send(counting_chunk(1600));
            co_await pause(90ms);
        }
        co_await pause(1100ms);
        for (int i = 0; i < 4; ++i) {
            sender.send(counting_chunk(1600));
            co_await pause(90ms);
        }
    };
    auto run = run_session(m_speech, settings_for(server.server_url()), feeder, {},
                           {.keepalive_interval = INTERVAL});
    EXPECT_TRUE(run.is(SttOutcome::Finished)) << run.error_text();

    const auto frames = frames_after_configuration(finished_connection(server));
    std::vector<char> kinds;  // a = audio, k = keepalive
    std::vector<TestClock::time_point> audio_at;
    std::optional<TestClock::time_point> last_keepalive;
    for (const auto& frame : frames) {
        // The size matters: the closing padding is binary too, but has 9600 bytes, and must not
        // count as audio. The empty end marker matches neither branch.
        if (frame.is_binary() && frame.payload.size() == 3200) {
            kinds.push_back('a');
            audio_at.push_back(frame.at);
        } else if (frame.is_text() && frame.payload == KEEPALIVE) {
            kinds.push_back('k');
            ASSERT_FALSE(audio_at.empty());
            // Times are taken where the server receives the frames, so delivery jitter can shorten
            // a gap; the 20 ms allow for that.
            EXPECT_GE(frame.at - audio_at.back(), INTERVAL - 20ms);
            // Two keepalives are compared only if no audio came between them, since audio starts a
            // new silence. The slack is wider here because both ends of the gap are keepalives
            // sent on timer ticks.
            if (last_keepalive && *last_keepalive > audio_at.back()) {
                EXPECT_GE(frame.at - *last_keepalive, INTERVAL - 60ms);
            }
            last_keepalive = frame.at;
        }
    }
    const std::string sequence(kinds.begin(), kinds.end());
    // Eight frames, the keepalives of the pause, four frames. On a loaded machine the end of
    // the audio may follow the last frame by more than an interval: that silence is filled too
    // (each keepalive's distance from the audio is checked above).
    const std::string until_the_last_frame = sequence.substr(0, sequence.find_last_of('a') + 1);
    const auto keepalives = static_cast<std::size_t>(
        std::count(until_the_last_frame.begin(), until_the_last_frame.end(), 'k'));
    // The expected string is rebuilt from the counted keepalives, so it matches only if they all
    // sit between the two bursts; one inside a burst would break the run of a's. Passing also
    // proves that there are twelve audio frames, which the indexes below rely on.
    ASSERT_EQ(until_the_last_frame, "aaaaaaaa" + std::string(keepalives, 'k') + "aaaa");
    // The pause lasts 1.1 s or, on a loaded machine, longer: at least four keepalives fill it,
    // and at most one per interval of the silence the server saw.
    const auto silence = audio_at[8] - audio_at[7];
    EXPECT_GE(keepalives, 4u) << sequence;
    // Dividing the durations gives a whole number. The feeder's silence is about 90 + 1100 = 1190
    // ms, so (1190 + 20) / 200 allows 6 keepalives at most.
    EXPECT_LE(keepalives, static_cast<std::size_t>((silence + 20ms) / INTERVAL)) << sequence;
}

TEST_F(SttSession, TokensBecomeUpdatesWithThePeriodRules) {
    WsTestServer server;
    // The first period ends at 1000 ms and the next token starts at 1500 ms, which is the 500 ms
    // gap named in the log. The last token of that message has no is_final and counts as
    // provisional.
    server.set_script([](ScriptedConnection& c) -> asio::awaitable<void> {
        const bool opened = co_await c.open();
        if (!opened)
            co_return;
        co_await c.send_text(
            R"({"tokens":[{"text":" 안녕하세요.","is_final":true,"end_ms":1000}]})");
        co_await c.send_text(R"({"tokens":[]})");
        co_await c.send_text(R"({"tokens":[{"text":" 반갑습니다","is_final":true,"start_ms":1500},)"
                             R"({"text":" 그","is_final":false},{"text":"럼","start_ms":9}]})");
        co_await c.send_text(
            R"({"tokens":[{"text":" 끝.","is_final":true,"end_ms":5000},{"text":"<end>","is_final":true}],)"
            R"("finished":true})");
    });
    const std::uint64_t before = clock::wall_ms();
    // The recording is kept open, so the session can finish only through the server's "finished"
    // and not through the end of the audio.
    auto run = run_session(m_speech, settings_for(server.server_url()), queue_and_keep_open({}));
    EXPECT_TRUE(run.is(SttOutcome::Finished)) << run.error_text();
    // A final period is held back until its fate is known, so the first update lacks it. The 500
    // ms gap then drops it, and the third update has no period in front. The second period is
    // still held when "finished" arrives and is released as an update of its own. The <end> token
    // adds no text.
    const std::vector<TranscriptUpdate> expected = {
        {" 안녕하세요", ""}, {"", ""}, {" 반갑습니다", " 그럼"}, {" 끝", ""}, {".", ""}};
    EXPECT_EQ(run.updates, expected);
    EXPECT_GE(m_speech.last_speech_ms.load(), before);
    EXPECT_EQ(log_count("마침표 삭제(간격 500ms)"), 1u);
    EXPECT_EQ(log_count("마침표 유지(종료)"), 1u);
}

TEST_F(SttSession, AnEmptyTokenListLeavesTheLastSpeechAlone) {
    WsTestServer server;
    server.set_script([](ScriptedConnection& c) -> asio::awaitable<void> {
        const bool opened = co_await c.open();
        if (!opened)
            co_return;
        // A control token carries no speech: it yields an empty update but must not move the time
        // of the last speech, which stays at its initial 0.
        co_await c.send_text(R"({"tokens":[{"text":"<fin>","is_final":true}]})");
        co_await c.send_text(R"({"tokens":[],"finished":true})");
    });
    auto run = run_session(m_speech, settings_for(server.server_url()), queue_and_keep_open({}));
    EXPECT_TRUE(run.is(SttOutcome::Finished)) << run.error_text();
    EXPECT_EQ(run.updates, (std::vector<TranscriptUpdate>{{"", ""}, {"", ""}}));
    EXPECT_EQ(m_speech.last_speech_ms.load(), 0u);
}

TEST_F(SttSession, AHeldPeriodIsKeptAfterTwelveHundredMillisecondsOfSentAudio) {
    WsTestServer server;
    server.set_script([](ScriptedConnection& c) -> asio::awaitable<void> {
        const bool opened = co_await c.open();
        if (!opened)
            co_return;
        // The period ends at 500 ms of audio; it settles once 1700 ms have been sent.
        co_await c.send_text(R"({"tokens":[{"text":" 네.","is_final":true,"end_ms":500}]})");
        co_await answer_end_of_audio(c);
    });
    Feeder feeder = [](AudioSender sender) -> asio::awaitable<void> {
        // Gives the server's token time to arrive before audio is sent, so that the period is
        // already held while the sent audio is counted.
        co_await pause(100ms);
        // 17 chunks of 1600 samples are 1700 ms of audio, exactly the 500 ms where the period ends
        // plus the 1200 ms it is held.
        for (int i = 0; i < 17; ++i)
            sender.send(counting_chunk(1600));
        // Keeps the recording open while the period settles. If it ended at once, the period could
        // be released by the ending instead, and the log line checked below would be a different
        // one.
        co_await pause(400ms);
    };
    auto run = run_session(m_speech, settings_for(server.server_url()), feeder);
    EXPECT_TRUE(run.is(SttOutcome::Finished)) << run.error_text();
    EXPECT_EQ(run.updates, (std::vector<TranscriptUpdate>{{" 네", ""}, {".", ""}}));
    EXPECT_EQ(log_count("마침표 유지(무음)"), 1u);
}

asio::awaitable<void> end_stream(ScriptedConnection& c) {
    c.close();
    co_return;
}

asio::awaitable<void> reset_stream(ScriptedConnection& c) {
    c.reset();
    co_return;
}

// A text frame announcing 4096 bytes, of which seven arrive.
asio::awaitable<void> end_in_the_middle_of_a_frame(ScriptedConnection& c) {
    // The length is passed explicitly because the header contains a zero byte, at which a plain C
    // string would end: four header bytes and seven of payload make 11. A payload starting with a
    // hex digit would be swallowed by the escape before it.
    const std::string head_and_part("\x81\x7e\x10\x00partial", 11);
    co_await c.send_raw(head_and_part);
    c.close();
}

asio::awaitable<void> send_oversized_frame(ScriptedConnection& c) {
    // 17 MiB is beyond the session's message limit, whereas a message of 4 MiB passes in a later
    // test.
    const std::string oversized(17 * 1024 * 1024, ' ');
    co_await c.send_text(oversized);
}

asio::awaitable<void> close_expired(ScriptedConnection& c) {
    co_await c.send_close(4001, "expired");
}

asio::awaitable<void> close_without_code(ScriptedConnection& c) {
    co_await c.send_close_without_code();
}

asio::awaitable<void> close_server_error(ScriptedConnection& c) {
    co_await c.send_close(1011, "");
}

using Step = std::function<asio::awaitable<void>(ScriptedConnection&)>;

// Wraps a step so that it runs only if the connection opened. The returned lambda is a coroutine
// whose captures stay in the lambda object, so the Script must outlive the running coroutine.
Script after_configuration(Step then) {
    return [then](ScriptedConnection& c) -> asio::awaitable<void> {
        const bool opened = co_await c.open();
        if (opened)
            co_await then(c);
    };
}

Script sends(std::string text) {
    return after_configuration([text](ScriptedConnection& c) { return c.send_text(text); });
}

// Refuses directly, without opening first, because the refusal is the answer to the upgrade
// request itself.
Script refuses(int status, std::string reason) {
    return [status, reason](ScriptedConnection& c) { return c.refuse(status, reason); };
}

TEST_F(SttSession, EveryServerEndingHasItsText) {
    struct Case {
        const char* name;
        Script script;
        std::string error;
    };
    // The error fields have a precedence: a non-empty error wins, even over tokens in the same
    // message; an empty one gives way to error_message; error_code stands alone here. An error
    // object is printed with its keys sorted. A close without payload reads as 1005, the
    // protocol's code for no status, and the space after the code stays when there is no reason.
    const Case cases[] = {
        {"error text", sends(R"({"error":"quota exceeded"})"), "STT error: quota exceeded"},
        {"error object before tokens",
         sends(R"({"error":{"z":1,"a":"b"},"tokens":[{"text":"x"}]})"),
         R"(STT error: {"a":"b","z":1})"},
        {"error_message", sends(R"({"error":"","error_message":"bad audio"})"),
         "STT error: bad audio"},
        {"error_code", sends(R"({"error_code":4001})"), "STT error_code: 4001"},
        {"close with code and reason", after_configuration(close_expired),
         "STT websocket closed: code=4001 expired"},
        {"close without payload", after_configuration(close_without_code),
         "STT websocket closed: code=1005 "},
        {"close 1011", after_configuration(close_server_error), "STT websocket closed: code=1011 "},
        {"end of stream without a close frame", after_configuration(end_stream),
         "STT websocket closed unexpectedly"},
        {"end in the middle of a frame", after_configuration(end_in_the_middle_of_a_frame),
         "STT websocket closed unexpectedly"},
        {"reset", after_configuration(reset_stream),
         "STT websocket receive error: Connection reset by peer"},
        {"a frame beyond the message limit", after_configuration(send_oversized_frame),
         "STT websocket receive error: The WebSocket message exceeded the locally configured "
         "limit"},
        {"upgrade refused 401", refuses(401, "Unauthorized"),
         "failed to connect to STT server: 401 Unauthorized"},
        {"upgrade refused 403", refuses(403, "Forbidden"),
         "failed to connect to STT server: 403 Forbidden"},
        {"upgrade refused 500", refuses(500, "Internal Server Error"),
         "failed to connect to STT server: 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        WsTestServer server;
        server.set_script(c.script);
        auto run =
            run_session(m_speech, settings_for(server.server_url()), queue_and_keep_open({}));
        EXPECT_EQ(run.error_text(), c.error) << c.name;
        // The expectation is derived from the error text: only the refused upgrades begin with
        // "failed to connect", and only they may leave connected false.
        EXPECT_EQ(run.connected, !c.error.starts_with("failed to connect")) << c.name;
    }
}

// A server that stops reading fills the buffers until a send waits; resetting the
// connection then fails that send.
TEST_F(SttSession, ASendThatFailsEndsTheSessionWithItsText) {
    WsTestServer server;
    server.set_script(after_configuration([](ScriptedConnection& c) -> asio::awaitable<void> {
        co_await c.sleep(800ms);
        c.reset();
    }));
    // 800 chunks of 32000 bytes are about 25 MB, meant to be more than the socket buffers take
    // while the server sleeps, so that a send is still pending at the reset.
    std::vector<audio::AudioChunk> flood(800, audio::AudioChunk(16'000, 7));
    auto run = run_session(m_speech, settings_for(server.server_url()), queue_and_keep_open(flood));
    // Only the prefix is compared, as the rest is the system's wording for whichever way the send
    // failed.
    EXPECT_TRUE(run.error_text().starts_with("failed to send PCM audio: ")) << run.error_text();
}

// Audio every 10 ms for as long as the session reads it, so that sends keep hitting a
// socket the server has already dropped.
Feeder stream_audio() {
    return [](AudioSender sender) -> asio::awaitable<void> {
        for (;;) {
            // A failed send means that the session no longer takes audio; without this exit the
            // loop would never end by itself.
            if (!sender.send(counting_chunk(1600)))
                co_return;
            co_await pause(10ms);
        }
    };
}

enum class ResetAt { BeforeOurReply, AfterOurReply };
enum class CloseAt { WhileStreaming, RightAfterTheUpgrade };

// An ordinary server that closes and then drops the socket: the reset its kernel sends once
// our audio reaches the closed socket, or SO_LINGER 0, arrives right after the close frame.
Script close_then_reset(CloseAt close_at, ResetAt reset_at, std::uint16_t code,
                        std::string reason) {
    return [=](ScriptedConnection& c) -> asio::awaitable<void> {
        if (close_at == CloseAt::WhileStreaming) {
            const bool opened = co_await c.open();
            if (!opened)
                co_return;
            co_await c.sleep(200ms);
        } else {
            // Accepts the upgrade without waiting for the configuration, so the close frame can
            // reach the session while it is still sending its first message.
            const bool accepted = co_await c.accept();
            if (!accepted)
                co_return;
        }
        co_await c.send_close(code, reason);
        if (reset_at == ResetAt::AfterOurReply) {
            const std::function<bool(const RecordedFrame&)> is_close = [](const RecordedFrame& f) {
                return f.opcode == CLOSE;
            };
            // Reads past the audio still arriving until the client's own close frame comes, so the
            // reset follows a completed closing handshake.
            co_await c.read_until(is_close);
        }
        c.reset();
    };
}

TEST_F(SttSession, AReceivedCloseFrameWinsOverTheResetThatFollows) {
    struct Case {
        std::uint16_t code;
        std::string reason;
        std::string error;
    };
    const Case cases[] = {
        {4001, "expired", "STT websocket closed: code=4001 expired"},
        {4004, "unknown model", "STT websocket closed: code=4004 unknown model"},
        {1011, "", "STT websocket closed: code=1011 "},
        {1000, "bye", "STT websocket closed: code=1000 bye"},
    };
    // Each close code runs over both transports, both moments of closing and both moments of the
    // reset, 32 runs in all, because which of the pending read and write fails first depends on
    // these.
    for (const auto transport : {ServerTransport::Plain, ServerTransport::Tls}) {
        const bool tls = transport == ServerTransport::Tls;
        for (const auto close_at : {CloseAt::WhileStreaming, CloseAt::RightAfterTheUpgrade}) {
            for (const auto reset_at : {ResetAt::BeforeOurReply, ResetAt::AfterOurReply}) {
                for (const auto& c : cases) {
                    const std::string name =
                        std::string(tls ? "tls" : "plain") +
                        (close_at == CloseAt::WhileStreaming ? ", while streaming"
                                                             : ", right after the upgrade") +
                        (reset_at == ResetAt::BeforeOurReply ? ", reset before our reply"
                                                             : ", reset after our reply") +
                        ", code " + std::to_string(c.code);
                    WsTestServer server(transport, tls ? std::optional(server_tls_files())
                                                       : std::nullopt);
                    server.set_script(close_then_reset(close_at, reset_at, c.code, c.reason));
                    auto run = run_session(
                        m_speech, settings_for(server.server_url(tls ? "localhost" : "127.0.0.1")),
                        stream_audio());
                    EXPECT_EQ(run.error_text(), c.error) << name;
                    EXPECT_TRUE(run.connected) << name;
                }
            }
        }
    }
}

TEST_F(SttSession, FramesThatMeanNothingChangeNothing) {
    WsTestServer server;
    server.set_script(after_configuration([](ScriptedConnection& c) -> asio::awaitable<void> {
        // This and the next two are not JSON objects, even where they are valid JSON, and are
        // skipped without ending the session.
        co_await c.send_text("not json");
        co_await c.send_text("[1,2,3]");
        co_await c.send_text("\"finished\"");
        // Empty strings and null do not count as errors, and neither do the wrongly typed values
        // in the next message: a number as error or an object as error_message.
        co_await c.send_text(R"({"error":"","error_code":null,"error_message":""})");
        co_await c.send_text(R"({"error":7,"error_message":{"a":1}})");
        co_await c.send_binary("binary frames are ignored");
        co_await c.send_ping("");
        co_await c.send_text(R"({"padding":")" + std::string(4 * 1024 * 1024, 'x') + "\"}");
        // Only a list counts as tokens and only the boolean true as finished; taking "yes" for
        // true would end the session before the later messages.
        co_await c.send_text(R"({"tokens":"not a list","finished":"yes"})");
        // The entries that are not objects or whose text is not a string are skipped. The other
        // two keep their text, but "true" and 1 are not the boolean true, so both stay provisional
        // and join into one pending text.
        co_await c.send_text(
            R"({"tokens":[1,"x",{"text":5},{"text":"가","is_final":"true","start_ms":-1},)"
            R"({"text":"나","is_final":1,"end_ms":1.5}]})");
        // Tokens and "finished" in one message: the tokens first; a second "finished" is
        // never read.
        co_await c.send_text(R"({"tokens":[{"text":" 끝.","is_final":true}],"finished":true})");
        co_await c.send_text(R"({"finished":true})");
    }));
    auto run = run_session(m_speech, settings_for(server.server_url()), queue_and_keep_open({}));
    EXPECT_TRUE(run.is(SttOutcome::Finished)) << run.error_text();
    // Only the two messages with a real token list produce updates; the third entry is the held
    // period released by "finished".
    EXPECT_EQ(run.updates, (std::vector<TranscriptUpdate>{{"", "가나"}, {" 끝", ""}, {".", ""}}));
}

TEST_F(SttSession, ConnectionFailuresNameTheTransportButNeverTheToken) {
    struct Case {
        const char* name;
        std::string server_url;
        std::string token;
        std::string error;
    };
    // Names under .invalid are reserved and never resolve, and port 1 is expected to have no
    // listener, so these cases need no server. The tokens share the prefix "secret" so that one
    // search of the log covers them all.
    const Case cases[] = {
        {"unknown host", "http://quillet-test-host.invalid", "secret-1",
         "failed to connect to STT server: Host not found (authoritative)"},
        {"nobody listening", "http://127.0.0.1:1", "secret-2",
         "failed to connect to STT server: Connection refused"},
        {"a token that would break the request line", "http://127.0.0.1:1", "secret 3",
         "failed to connect to STT server: invalid WebSocket URL: it contains a space or a "
         "control character"},
        {"no WebSocket scheme", "ftp://127.0.0.1", "secret-4",
         "failed to connect to STT server: invalid WebSocket URL: the scheme is neither ws nor "
         "wss"},
    };
    for (const auto& c : cases) {
        auto run =
            run_session(m_speech, settings_for(c.server_url, c.token), queue_and_keep_open({}));
        EXPECT_EQ(run.error_text(), c.error) << c.name;
        EXPECT_FALSE(run.connected) << c.name;
    }
    EXPECT_EQ(raw_log().find("secret"), std::string::npos);
}

TEST_F(SttSession, SecureConnectionsCheckTheCertificateAndTheHostName) {
    WsTestServer server(ServerTransport::Tls, server_tls_files());
    server.set_script(finish_at_end_of_audio);

    auto trusted = run_session(m_speech, settings_for(server.server_url("localhost")),
                               queue_then_close({counting_chunk(1600)}));
    EXPECT_TRUE(trusted.is(SttOutcome::Finished)) << trusted.error_text();
    ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }));
    const auto frames = frames_after_configuration(server.connections()[0]);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].payload, pcm_text({counting_chunk(1600)}));

    // The certificate names "localhost", not the address.
    auto wrong_name = run_session(m_speech, settings_for(server.server_url("127.0.0.1")), nullptr);
    // There is no feeder because the handshake fails before audio is wanted. Only the prefix is
    // compared, since the detail after it depends on the TLS library.
    EXPECT_TRUE(wrong_name.error_text().starts_with(
        "failed to connect to STT server: certificate verify failed"))
        << wrong_name.error_text();
    EXPECT_FALSE(wrong_name.connected);

    // SSL_CERT_FILE names OpenSSL's default file of trusted authorities. The host name is
    // localhost again, so the refusal can only come from the authority, not from the name.
    m_env.set("SSL_CERT_FILE", (certificate_folder() / "other_ca.pem").string());
    auto untrusted = run_session(m_speech, settings_for(server.server_url("localhost")), nullptr);
    EXPECT_TRUE(untrusted.error_text().starts_with(
        "failed to connect to STT server: certificate verify failed"))
        << untrusted.error_text();
}

TEST_F(SttSession, AFoldEndsAtFinishedOrAfterItsTimeLimit) {
    // Both rounds write to the same log, which explains the counts below: the fold message stands
    // at 1 and then 2, the one for a missing answer at 0 and then 1.
    for (const bool server_finishes : {true, false}) {
        WsTestServer server;
        server.set_script([server_finishes](ScriptedConnection& c) -> asio::awaitable<void> {
            const bool accepted = co_await c.accept();
            // In the second round the server accepts and then stays silent, which leaves the fold
            // to its time limit. The frames are still recorded after the script has returned.
            if (!accepted || !server_finishes)
                co_return;
            const bool ended = co_await c.read_until_end_of_audio();
            if (!ended)
                co_return;
            co_await c.sleep(300ms);
            co_await c.send_text(R"({"finished":true})");
        });
        // The previous round left the request set; without clearing it the next session would be
        // asked to fold from the start.
        m_speech.hibernate_requested.store(false);
        Feeder feeder = [&speech = m_speech](AudioSender sender) -> asio::awaitable<void> {
            // 1600 samples fill a frame of 3200 bytes at once; the 800 after them stay in the
            // buffer, so the fold has a remainder to flush.
            sender.send(counting_chunk(1600));
            sender.send(counting_chunk(800));
            co_await pause(150ms);
            speech.hibernate_requested.store(true);
            co_await pause(250ms);  // past the next tick, which folds
            // Audio after the fold stays in the queue for the supervisor's pre-roll.
            for (int i = 0; i < 5; ++i)
                sender.send(counting_chunk(100));
            // Keeps the sender alive, since returning would end the recording and the session
            // would finish instead of folding. The hour never passes, because the run is over long
            // before.
            co_await pause(1h);
        };
        auto run = run_session(m_speech, settings_for(server.server_url()), feeder, {},
                               {.fold_limit = 400ms});
        EXPECT_TRUE(run.is(SttOutcome::Folded)) << run.error_text();
        // The session must stop taking chunks once it folds; audio it took after that would be
        // lost to its successor.
        EXPECT_EQ(run.chunks_left_in_queue, 5u);
        EXPECT_EQ(log_count("하이버네이션 — 연결 접기(무음 지속)"), server_finishes ? 1u : 2u);
        EXPECT_EQ(log_count("하이버네이션 — 확정 응답 없이 접음"), server_finishes ? 0u : 1u);
        if (!server_finishes) {
            // The lower bound is the 150 ms before the request plus the 400 ms limit. The upper
            // one adds a second for the tick that notices the request and for a loaded machine.
            EXPECT_GE(run.took, 150ms + 400ms);
            EXPECT_LT(run.took, 150ms + 400ms + 1s);
        }

        ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }));
        const auto frames = frames_after_configuration(server.connections()[0]);
        // One full frame, the remainder, the padding and the end marker: a fifth frame would mean
        // that audio queued after the fold was sent.
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0].payload.size(), 3200u);
        EXPECT_EQ(frames[1].payload.size(), 1600u);  // the remainder, then the end of audio
        EXPECT_EQ(frames[2].payload, std::string(9600, '\0'));
        EXPECT_EQ(frames[3].payload, "");
    }
}

}  // namespace
}  // namespace quillet::testing
