/*
 * Runs the STT supervisor on its own thread against the scripted server and checks what it does
 * when sessions end: retry with growing waits, give up with a message, clear a rejected login, or
 * hibernate and wake on speech. SupervisedSession holds the far ends of the supervisor's channels
 * and the state shared with it, so a test plays the microphone, the user and the session task from
 * the test thread. Tests steer it by waiting until the server has recorded a certain frame or
 * ending, then changing the speech state or queueing audio. Results such as the final notice are
 * read after wait_end, when the supervisor no longer changes them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/clock.h"
#include "core/speech_state.h"
#include "dictation/session_error_notice.h"
#include "dictation/stt_supervisor.h"
#include "settings/config_codec.h"
#include "settings/config_paths.h"
#include "settings/config_store.h"
#include "stt_fixture.h"
#include "support/fake_shell.h"

namespace quillet::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using dictation::NoticeAction;
using dictation::SessionErrorNotice;

// These texts are compared word for word with the notice, so a change of wording in the
// application needs the same change here. They stand for a rejected token, a server-side failure,
// a lost connection and a connection that never came about.
constexpr std::string_view LOGIN_EXPIRED = "로그인이 만료됐어요. 설정에서 다시 로그인해 주세요.";
constexpr std::string_view SERVER_PROBLEM =
    "잠시 음성 인식 서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요.";
constexpr std::string_view DROPPED = "연결이 끊겼어요. 잠시 후 다시 눌러 시작해 주세요.";
constexpr std::string_view NO_NETWORK =
    "서버에 연결하지 못했어요. 인터넷 연결을 확인하고 다시 시도해 주세요.";

// Retry waits a tenth of the real ones, a counter reset after 400 ms.
dictation::SupervisorTimings fast_timings() {
    dictation::SupervisorTimings timings;
    // Three delays mean up to four attempts in a row: the first one and a retry after each delay.
    timings.retry_delays = {40ms, 100ms, 250ms};
    timings.counter_reset = 400ms;
    timings.session.fold_limit = 400ms;
    return timings;
}

enum class StartState { Speaking, Hibernating };

// One dictation session's side of the supervisor: the stop signal with the session task's
// receiver, the audio queue's sender and the transcript receiver, on a runtime thread. The
// session starts just after speech, or already hibernating with no speech ever heard.
class SupervisedSession {
  public:
    SupervisedSession(const stt::SttSettings& settings, dictation::SupervisorTimings timings,
                      StartState start = StartState::Speaking)
        : m_stop_pair(make_stop_signal()),
          m_audio_pair(make_unbounded_channel<audio::AudioChunk>()),
          m_text_pair(make_unbounded_channel<stt::TranscriptUpdate>()) {
        // The state is set before the supervisor is spawned, so its first look already finds the
        // intended start. A last speech time of 0 gives a hibernating session no reason to wake.
        const bool hibernating = start == StartState::Hibernating;
        m_state.speech.hibernate_requested.store(hibernating);
        m_state.speech.last_speech_ms.store(hibernating ? 0 : clock::wall_ms());
        // The supervisor gets the audio receiver and the transcript sender, while the opposite
        // ends stay here for the test. It is spawned before the thread starts, because run()
        // returns at once when the context has no work.
        asio::co_spawn(m_io,
                       dictation::stt_supervisor(m_stop_pair.first, std::move(m_audio_pair.second),
                                                 std::move(m_text_pair.first), settings, m_shell,
                                                 m_state, timings),
                       asio::bind_cancellation_slot(m_cancel.slot(), [this](std::exception_ptr e) {
                           // This handler runs on the runtime thread while the test may be waiting
                           // in wait_end, so both results are written under the lock.
                           std::lock_guard lock(m_mutex);
                           m_ended = true;
                           m_failure = e;
                           m_changed.notify_all();
                       }));
        // Started last, when all members exist and the supervisor is queued. From here on the
        // coroutine runs beside the test.
        m_thread = std::thread([this] { m_io.run(); });
    }
    // stop() makes run() return even while the supervisor is still suspended, so the join cannot
    // hang on a session that never ended. The join has to come before the members are destroyed,
    // because the thread uses them.
    ~SupervisedSession() {
        m_io.stop();
        m_thread.join();
    }

    void send_audio(audio::AudioChunk chunk) { m_audio_pair.first.send(std::move(chunk)); }
    void end_audio() { m_audio_pair.first.close(); }
    void stop() { m_stop_pair.first.send_if_listened(true); }
    void cancel() {
        // Cancellation signals are not thread-safe, so the signal is emitted on the runtime
        // thread, where the supervisor runs, and not on the caller's.
        asio::post(m_io, [this] { m_cancel.emit(asio::cancellation_type::terminal); });
    }

    // Returns false if the limit passes first, which one test uses to show that the supervisor is
    // still waiting. The predicate covers an end that came before the call.
    bool wait_end(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_ended; });
    }
    // Reads the signal as the session task would see it. It can be true because the supervisor
    // raised it or because the test called stop() itself.
    [[nodiscard]] bool stop_sent() const { return m_stop_pair.second.value(); }
    [[nodiscard]] bool ended_with_exception() {
        std::lock_guard lock(m_mutex);
        return static_cast<bool>(m_failure);
    }
    // Takes out what has arrived and does not wait for more, so the list is complete only after
    // the supervisor has ended. A second call does not return the same updates again.
    [[nodiscard]] std::vector<stt::TranscriptUpdate> updates() {
        std::vector<stt::TranscriptUpdate> out;
        while (auto update = m_text_pair.second.try_receive())
            out.push_back(std::move(*update));
        return out;
    }
    [[nodiscard]] bool transcripts_closed() const { return m_text_pair.second.is_finished(); }
    FakeShell& shell() { return m_shell; }
    SpeechState& speech() { return m_state.speech; }
    // The message the supervisor left for the session task.
    std::optional<SessionErrorNotice> notice() { return m_state.session_error_notice.get(); }

  private:
    asio::io_context m_io;
    std::thread m_thread;
    FakeShell m_shell;
    dictation::DictationState m_state;
    std::pair<StopSender, StopReceiver> m_stop_pair;
    std::pair<AudioSender, UnboundedReceiver<audio::AudioChunk>> m_audio_pair;
    std::pair<UnboundedSender<stt::TranscriptUpdate>, UnboundedReceiver<stt::TranscriptUpdate>>
        m_text_pair;
    asio::cancellation_signal m_cancel;
    // Guards m_ended and m_failure, which the runtime thread writes and the test thread reads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    std::exception_ptr m_failure;
};

// The reason is taken by value so that it lives in the coroutine frame across the sleep.
asio::awaitable<void> close_with(ScriptedConnection& c, std::uint16_t code, std::string reason,
                                 std::chrono::milliseconds after) {
    const bool opened = co_await c.open();
    if (opened) {
        co_await c.sleep(after);
        co_await c.send_close(code, reason);
    }
}

// The default of 20 ms is far below the 400 ms after which the retry count starts over, so such an
// attempt counts as a failed one.
Script closes(std::uint16_t code, std::string reason,
              std::chrono::milliseconds after = std::chrono::milliseconds(20)) {
    // This lambda is no coroutine itself; it only passes its captures on to close_with, which
    // keeps copies of its own.
    return [=](ScriptedConnection& c) { return close_with(c, code, reason, after); };
}

class SttSupervisor : public IsolatedHome {
  protected:
    std::vector<std::string> logs_starting_with(std::string_view prefix) const {
        std::vector<std::string> found;
        for (auto& line : log_messages()) {
            if (line.starts_with(prefix))
                found.push_back(line);
        }
        return found;
    }
};

TEST_F(SttSupervisor, AServerFailingEveryAttemptIsRetriedThreeTimesThenReported) {
    WsTestServer server;
    server.set_script(closes(1011, "boom"));
    SupervisedSession session(settings_for(server.server_url()), fast_timings());
    ASSERT_TRUE(session.wait_end());

    const auto connections = server.connections();
    // The first attempt and three retries.
    ASSERT_EQ(connections.size(), 4u);
    const std::chrono::milliseconds waits[] = {40ms, 100ms, 250ms};
    for (std::size_t i = 0; i + 1 < connections.size(); ++i) {
        // The end time is read next and is only meaningful once the server has seen that
        // connection end.
        ASSERT_TRUE(server.wait_until([i](const auto& c) { return c[i].ended; }));
        // Measures from the end of one connection to the opening of the next, with 5 ms allowed
        // for the difference between what the two sides notice. There is no upper bound, since a
        // busy machine may take longer.
        EXPECT_GE(server.connections()[i + 1].opened_at - server.connections()[i].ended_at,
                  waits[i] - 5ms)
            << "before attempt " << i + 1;
    }
    EXPECT_EQ(logs_starting_with("[stt] 재연결"),
              (std::vector<std::string>{"[stt] 재연결 시도 1/3 — 40ms 후",
                                        "[stt] 재연결 시도 2/3 — 100ms 후",
                                        "[stt] 재연결 시도 3/3 — 250ms 후"}));
    EXPECT_EQ(log_count("[stt] 스트림 종료: STT websocket closed: code=1011 boom"), 4u);
    EXPECT_EQ(session.notice(),
              (SessionErrorNotice{std::string(SERVER_PROBLEM), NoticeAction::None}));
    EXPECT_TRUE(session.stop_sent());
    EXPECT_TRUE(session.transcripts_closed());
    // Only a rejected login sends an event to the shell; here the notice is all the user gets.
    EXPECT_TRUE(session.shell().emitted().empty());
}

TEST_F(SttSupervisor, AHealthyAttemptStartsTheCountOver) {
    WsTestServer server;
    // The third connection lasts 600 ms, longer than the 400 ms that count as healthy, so its
    // failure is treated as a first one. The last script also serves the connections after the
    // fourth.
    server.set_scripts(
        {closes(1011, ""), closes(1011, ""), closes(1011, "", 600ms), closes(1011, "")});
    SupervisedSession session(settings_for(server.server_url()), fast_timings());
    ASSERT_TRUE(session.wait_end());
    // Attempts one and two fail quickly and use retries 1 and 2. The third is healthy, so three
    // new retries follow it, and the sixth connection is the last.
    EXPECT_EQ(server.connections().size(), 6u);
    EXPECT_EQ(logs_starting_with("[stt] 재연결"),
              (std::vector<std::string>{
                  "[stt] 재연결 시도 1/3 — 40ms 후", "[stt] 재연결 시도 2/3 — 100ms 후",
                  "[stt] 재연결 시도 1/3 — 40ms 후", "[stt] 재연결 시도 2/3 — 100ms 후",
                  "[stt] 재연결 시도 3/3 — 250ms 후"}));
    EXPECT_EQ(session.notice()->message, SERVER_PROBLEM);
}

TEST_F(SttSupervisor, TheFinalMessageDependsOnHowTheLastAttemptFailed) {
    WsTestServer server;
    // Used by the last case only; the other two never reach a server.
    server.set_script(closes(1000, "bye"));
    struct Case {
        const char* name;
        std::string server_url;
        std::string_view message;
    };
    const Case cases[] = {
        {"name lookup fails every time", "http://quillet-test-host.invalid", NO_NETWORK},
        {"nobody listens", "http://127.0.0.1:1", NO_NETWORK},
        {"connected, then closed", server.server_url(), DROPPED},
    };
    for (const auto& c : cases) {
        SupervisedSession session(settings_for(c.server_url), fast_timings());
        ASSERT_TRUE(session.wait_end()) << c.name;
        EXPECT_EQ(session.notice(),
                  (SessionErrorNotice{std::string(c.message), NoticeAction::None}))
            << c.name;
        EXPECT_TRUE(session.stop_sent()) << c.name;
    }
    // The first attempt and three retries of the last case.
    EXPECT_EQ(server.connections().size(), 4u);
    // The log is shared by the cases, so three cases with three retries give nine lines, while the
    // host lookup error below comes four times, all from the first case.
    EXPECT_EQ(logs_starting_with("[stt] 재연결").size(), 9u);
    EXPECT_EQ(log_count("[stt] 스트림 종료: failed to connect to STT server: Host not found "
                        "(authoritative)"),
              4u);
}

TEST_F(SttSupervisor, ARejectedTokenIsClearedEverywhereAtOnceAndNotRetried) {
    struct Case {
        const char* name;
        Script script;
    };
    const Case cases[] = {
        {"close 4001", closes(4001, "expired")},
        {"upgrade refused with 401",
         [](ScriptedConnection& c) { return c.refuse(401, "Unauthorized"); }},
    };
    for (const auto& c : cases) {
        settings::Config signed_in;
        signed_in.auth_token = "stored-token";
        // The token is stored in every place a configuration may be read from, because one
        // forgotten copy would bring it back at the next start. The files are written again for
        // the second case, as the first one emptied them.
        for (const auto& path : settings::config_candidates()) {
            std::filesystem::create_directories(path.parent_path());
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the supervisor starts.
            std::ofstream(path) << settings::encode_config(signed_in).value();
        }

        WsTestServer server;
        server.set_script(c.script);
        SupervisedSession session(settings_for(server.server_url(), "stored-token"),
                                  fast_timings());
        ASSERT_TRUE(session.wait_end()) << c.name;

        // A rejected token would be rejected again, so there must be no second attempt.
        EXPECT_EQ(server.connections().size(), 1u) << c.name;
        for (const auto& path : settings::config_candidates()) {
            std::ifstream in(path);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(settings::parse_config_text(text).value().auth_token, "") << path;
        }
        const auto emitted = session.shell().emitted();
        ASSERT_EQ(emitted.size(), 1u) << c.name;
        // The event carries no data; the user's text travels in the notice, together with the
        // action that opens the settings.
        EXPECT_EQ(emitted[0].event, "auth_expired");
        EXPECT_TRUE(emitted[0].payload.is_null());
        EXPECT_EQ(session.notice(),
                  (SessionErrorNotice{std::string(LOGIN_EXPIRED), NoticeAction::OpenSettings}))
            << c.name;
        EXPECT_TRUE(session.stop_sent());
    }
    // Once for each case, no matter how many files were cleared.
    EXPECT_EQ(log_count("인증 실패로 로컬 토큰 비움"), 2u);
    EXPECT_TRUE(logs_starting_with("[stt] 재연결").empty());
    EXPECT_EQ(raw_log().find("stored-token"), std::string::npos);
}

TEST_F(SttSupervisor, ABlockedAccountIsNotRetried) {
    WsTestServer server;
    // The session reports 4004 like any other close code; it is the supervisor that treats it as
    // final. The login itself is not rejected, so no expiry event follows.
    server.set_script(closes(4004, "blocked"));
    SupervisedSession session(settings_for(server.server_url()), fast_timings());
    ASSERT_TRUE(session.wait_end());
    EXPECT_EQ(server.connections().size(), 1u);
    EXPECT_EQ(session.notice()->message,
              "이용이 정지된 계정이에요. support@quillet.app으로 문의해 주세요.");
    EXPECT_TRUE(session.shell().emitted().empty());
}

TEST_F(SttSupervisor, AStopDuringARetryWaitEndsWithoutAMessage) {
    WsTestServer server;
    server.set_script(closes(1011, "boom"));
    auto timings = fast_timings();
    // Much longer than the test is willing to wait, so an early end can only come from the stop.
    timings.retry_delays = {5s, 5s, 5s};
    SupervisedSession session(settings_for(server.server_url()), timings);
    ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }));
    // The server sees the end slightly before the supervisor has begun its retry wait, and the
    // stop is meant to fall into that wait.
    std::this_thread::sleep_for(100ms);
    const auto stopped_at = std::chrono::steady_clock::now();
    session.stop();
    ASSERT_TRUE(session.wait_end(2s));
    // Well below the 5 s delay, which shows that the stop cut the wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 1s);
    EXPECT_EQ(server.connections().size(), 1u);
    EXPECT_FALSE(session.notice());
    // The line is written when the wait begins, so it is there although the attempt it announces
    // never takes place.
    EXPECT_EQ(logs_starting_with("[stt] 재연결"),
              (std::vector<std::string>{"[stt] 재연결 시도 1/3 — 5000ms 후"}));
}

TEST_F(SttSupervisor, AFinishedStreamEndsTheSessionQuietly) {
    WsTestServer server;
    server.set_script([](ScriptedConnection& c) -> asio::awaitable<void> {
        const bool opened = co_await c.open();
        if (!opened)
            co_return;
        co_await c.send_text(R"({"tokens":[{"text":"안녕","is_final":true}]})");
        co_await answer_end_of_audio(c);
    });
    SupervisedSession session(settings_for(server.server_url()), fast_timings());
    session.send_audio(counting_chunk(1600));
    // Two frames are the configuration and the audio. Ending the recording only now makes sure the
    // connection was up and had carried audio.
    ASSERT_TRUE(
        server.wait_until([](const auto& c) { return !c.empty() && c[0].frames.size() >= 2; }));
    session.end_audio();
    ASSERT_TRUE(session.wait_end());
    EXPECT_FALSE(session.notice());
    EXPECT_TRUE(session.stop_sent());
    // The answer to the end of the audio adds no update, so the one token is all there is.
    EXPECT_EQ(session.updates(), (std::vector<stt::TranscriptUpdate>{{"안녕", ""}}));
    EXPECT_TRUE(session.transcripts_closed());
}

TEST_F(SttSupervisor, AudioHeardDuringARetryWaitGoesToTheNextConnection) {
    WsTestServer server;
    server.set_scripts({[](ScriptedConnection& c) -> asio::awaitable<void> {
                            const bool opened = co_await c.open();
                            if (!opened)
                                co_return;
                            // Any binary frame will do. The server closes as soon as it has heard
                            // audio, so the first chunk is known to have been sent before the
                            // retry wait.
                            const std::function<bool(const RecordedFrame&)> is_audio =
                                [](const RecordedFrame& f) { return f.is_binary(); };
                            const bool heard = co_await c.read_until(is_audio);
                            if (heard)
                                co_await c.send_close(1011, "");
                        },
                        finish_at_end_of_audio});
    auto timings = fast_timings();
    // Long enough for the 100 ms sleep below and for queueing the chunks while the wait still
    // lasts.
    timings.retry_delays = {300ms, 300ms, 300ms};
    SupervisedSession session(settings_for(server.server_url()), timings);
    session.send_audio(counting_chunk(1600, 0));
    ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }));
    std::this_thread::sleep_for(100ms);  // the client has seen the close: the wait has begun
    const std::vector<audio::AudioChunk> during_wait = {
        counting_chunk(1000, 1), counting_chunk(1000, 2), counting_chunk(500, 3)};
    for (const auto& chunk : during_wait)
        session.send_audio(chunk);
    // The recording ends during the wait as well. The supervisor must still connect once more, or
    // the words spoken in between would be lost.
    session.end_audio();
    ASSERT_TRUE(session.wait_end());
    EXPECT_FALSE(session.notice());

    const auto connections = server.connections();
    ASSERT_EQ(connections.size(), 2u);
    const auto frames = frames_after_configuration(connections[1]);
    // The 2500 samples make two frames, 4000 bytes from the first two chunks and 1000 from the
    // last, followed by the padding and the marker. The chunk that the first connection already
    // got is not sent again.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].payload + frames[1].payload, pcm_text(during_wait));
}

// Speech while folded reopens the connection, which first replays at most the last
// 24 000 samples heard while it was folded.
TEST_F(SttSupervisor, AFoldHibernatesAndSpeechWakesItWithTheLastAudio) {
    WsTestServer server;
    server.set_scripts({finish_at_end_of_audio, finish_at_end_of_audio});
    SupervisedSession session(settings_for(server.server_url()), fast_timings());
    session.send_audio(counting_chunk(1600));
    ASSERT_TRUE(
        server.wait_until([](const auto& c) { return !c.empty() && c[0].frames.size() >= 2; }));

    // The speech time from the start is cleared first, so silence is already in place when the
    // request to hibernate becomes visible.
    session.speech().last_speech_ms.store(0);
    session.speech().hibernate_requested.store(true);
    ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }));
    std::vector<audio::AudioChunk> heard;
    for (std::int16_t i = 0; i < 40; ++i) {
        // Chunk i consists of 1000 samples of the value i, so the replayed bytes show which chunks
        // were kept.
        heard.push_back(audio::AudioChunk(1000, i));
        session.send_audio(heard.back());
    }
    // Audio alone must not wake the session. 300 ms gives a wrong reconnect the time to show up.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.connections().size(), 1u);  // still folded

    // A time one minute ahead still counts as recent speech whenever the supervisor gets round to
    // checking it.
    session.speech().last_speech_ms.store(clock::wall_ms() + 60'000);  // speaking from now on
    ASSERT_TRUE(
        server.wait_until([](const auto& c) { return c.size() == 2 && c[1].frames.size() >= 13; }));
    EXPECT_FALSE(session.speech().hibernate_requested.load());
    session.end_audio();
    ASSERT_TRUE(session.wait_end());
    EXPECT_FALSE(session.notice());

    const auto replay = frames_after_configuration(server.connections()[1]);
    std::string replayed;
    for (std::size_t i = 0; i < 12; ++i)
        replayed += replay[i].payload;
    // Of the 40 chunks only the last 24 fit into 24000 samples, so the replay starts at index 16
    // and the oldest audio is dropped.
    EXPECT_EQ(replayed, pcm_text({heard.begin() + 16, heard.end()}));
    EXPECT_EQ(replay[12].payload.size(), 9600u);  // nothing else followed
    EXPECT_EQ(log_count("하이버네이션 — 연결 접기(무음 지속)"), 1u);
    EXPECT_EQ(log_count("하이버네이션 해제 — 말 시작, 재연결"), 1u);
}

// Speech that starts and ends while the connection folds is over before the hibernation wait
// checks for it; it must still wake the session, with its audio.
asio::awaitable<void> finish_slowly_at_end_of_audio(ScriptedConnection& c) {
    const bool accepted = co_await c.accept();
    if (!accepted)
        co_return;
    const bool ended = co_await c.read_until_end_of_audio();
    if (!ended)
        co_return;
    // Leaves a gap between the end of the audio and the confirmation in which the test can place
    // its speech.
    co_await c.sleep(400ms);
    co_await c.send_text(R"({"finished":true})");
}

TEST_F(SttSupervisor, SpeechWhileTheConnectionFoldsWakesItWithThatSpeech) {
    WsTestServer server;
    server.set_scripts({finish_slowly_at_end_of_audio, finish_at_end_of_audio});
    auto timings = fast_timings();
    // With the usual limit of 400 ms the fold could run out just as the server answers. Two
    // seconds make sure the answer is what ends it.
    timings.session.fold_limit = 2s;
    SupervisedSession session(settings_for(server.server_url()), timings);
    session.send_audio(counting_chunk(1600));
    ASSERT_TRUE(
        server.wait_until([](const auto& c) { return !c.empty() && c[0].frames.size() >= 2; }));

    session.speech().last_speech_ms.store(0);
    session.speech().hibernate_requested.store(true);
    // The end-of-audio marker (an empty text frame) is in; the server confirms 400 ms later.
    ASSERT_TRUE(server.wait_until([](const auto& c) {
        return c.size() == 1 && !c[0].frames.empty() && c[0].frames.back().opcode == 1 &&
               c[0].frames.back().payload.empty();
    }));
    // A short word, finished well before the server confirms the fold.
    std::vector<audio::AudioChunk> spoken;
    for (std::int16_t i = 0; i < 4; ++i) {
        // Each chunk fills one frame and has a value of its own, 100 to 103, so it cannot be taken
        // for the chunk sent before the fold.
        spoken.push_back(audio::AudioChunk(1600, static_cast<std::int16_t>(100 + i)));
        session.send_audio(spoken.back());
    }
    // The actual time, unlike the future one in the test above: the word is already in the past
    // when the fold completes.
    session.speech().last_speech_ms.store(clock::wall_ms());

    ASSERT_TRUE(server.wait_until(
        [](const auto& c) { return c.size() == 2 && c[1].frames.size() >= 3; }, 3s));
    EXPECT_FALSE(session.speech().hibernate_requested.load());
    session.end_audio();
    ASSERT_TRUE(session.wait_end());
    EXPECT_FALSE(session.notice());

    std::string replayed;
    for (const auto& frame : frames_after_configuration(server.connections()[1]))
        replayed += frame.payload;
    const std::string expected = pcm_text(spoken);
    // Only the beginning is compared, because the padding follows the speech in the joined
    // payloads.
    EXPECT_EQ(replayed.substr(0, expected.size()), expected);
    EXPECT_EQ(log_count("하이버네이션 해제 — 말 시작, 재연결"), 1u);
}

TEST_F(SttSupervisor, AStopOrTheEndOfAudioEndsHibernationWithoutAMessage) {
    for (const bool stop : {true, false}) {
        WsTestServer server;
        // No script is set, since a session that starts out hibernating must not connect at all.
        SupervisedSession session(settings_for(server.server_url()), fast_timings(),
                                  StartState::Hibernating);
        // Audio without speech must neither open a connection nor keep the supervisor from ending.
        session.send_audio(counting_chunk(100));
        std::this_thread::sleep_for(150ms);
        if (stop)
            session.stop();
        else
            session.end_audio();
        ASSERT_TRUE(session.wait_end(2s));
        EXPECT_TRUE(session.stop_sent());
        EXPECT_TRUE(server.connections().empty());
        EXPECT_FALSE(session.notice());
    }
}

TEST_F(SttSupervisor, CancellingItDropsAStalledConnection) {
    WsTestServer server;
    server.set_script([](ScriptedConnection& c) -> asio::awaitable<void> {
        const bool accepted = co_await c.accept();
        if (accepted)
            co_await c.read_until_end_of_audio();  // and never answers
    });
    SupervisedSession session(settings_for(server.server_url()), fast_timings());
    session.end_audio();
    // Waits for the empty text frame that ends the audio. From then on the client has nothing left
    // to send and depends on an answer that will not come.
    ASSERT_TRUE(server.wait_until([](const auto& c) {
        return !c.empty() && !c[0].frames.empty() && c[0].frames.back().is_text() &&
               c[0].frames.back().payload.empty();
    }));
    // Shows that the supervisor really is stuck, so the end that follows comes from the
    // cancellation.
    EXPECT_FALSE(session.wait_end(200ms));
    session.cancel();
    ASSERT_TRUE(session.wait_end(2s));
    // The socket has to be closed as well; a supervisor that returned but left the connection open
    // would fail here.
    EXPECT_TRUE(server.wait_until([](const auto& c) { return c[0].ended; }, 2s));
    EXPECT_FALSE(session.notice());
}

}  // namespace
}  // namespace quillet::testing
