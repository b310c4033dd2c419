/*
 * Runs the silence monitor coroutine against a fake shell and checks the overlay events, the
 * hibernation flag, the stop signal and the log. Each test sets the time of last speech relative
 * to the wall clock, so half a minute of silence needs no real waiting. The monitor then runs on
 * the test thread with a shortened round and idle period until it ends or the limit passes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/clock.h"
#include "core/speech_state.h"
#include "dictation/silence_monitor.h"
#include "stt_fixture.h"
#include "support/fake_shell.h"

namespace quillet::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class SilenceMonitor : public IsolatedHome {
  protected:
    // Runs the monitor on the test thread until it ends.
    bool run(StopSender stop, dictation::IndicatorVisibility indicator,
             std::chrono::milliseconds limit = 5s) {
        asio::io_context io;
        bool ended = false;
        asio::co_spawn(io,
                       dictation::silence_monitor(std::move(stop), indicator, m_shell, m_speech,
                                                  {.round = 20ms, .idle_end = 300ms}),
                       [&](std::exception_ptr error) {
                           // Rethrowing from the completion handler carries the monitor's
                           // exception out of run_for() and into the test, so a throw is not
                           // mistaken for a timeout.
                           if (error)
                               std::rethrow_exception(error);
                           ended = true;
                       });
        // Returns early once the coroutine finishes and no work is left; at the limit, ended is
        // still false.
        io.run_for(limit);
        return ended;
    }

    // Joins event name and JSON payload into one string, so a single comparison covers order,
    // content and number of events.
    std::vector<std::string> emitted() const {
        std::vector<std::string> out;
        for (const auto& e : m_shell.emitted())
            out.push_back(e.event + " " + e.payload.dump());
        return out;
    }

    FakeShell m_shell;
    SpeechState m_speech;
};

TEST_F(SilenceMonitor, CountsDownRequestsHibernationAndEndsTheSessionWhenIdle) {
    // 28.5 s of silence leaves 1.5 s to the 30 s mark, so the countdown is expected to start at 2,
    // then show 1, then switch to waiting.
    m_speech.last_speech_ms.store(clock::wall_ms() - 28'500);
    auto [stop, session_receiver] = make_stop_signal();
    ASSERT_TRUE(run(stop, dictation::IndicatorVisibility::Shown));

    EXPECT_EQ(emitted(), (std::vector<std::string>{
                             R"(overlay_silence {"state":"counting","seconds_left":2})",
                             R"(overlay_silence {"state":"counting","seconds_left":1})",
                             R"(overlay_silence {"state":"waiting","seconds_left":-1})"}));
    EXPECT_TRUE(m_speech.hibernate_requested.load());
    EXPECT_TRUE(session_receiver.value());
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"무음 30초 — 하이버네이션 요청",
                                                        "대기 10분 경과 — 세션 종료"}));
}

TEST_F(SilenceMonitor, AHiddenIndicatorGetsNoEventsButHibernationStillWorks) {
    // Already 10 s past the 30 s mark, so hibernation is due without a countdown.
    m_speech.last_speech_ms.store(clock::wall_ms() - 40'000);
    auto [stop, session_receiver] = make_stop_signal();
    ASSERT_TRUE(run(stop, dictation::IndicatorVisibility::Hidden));
    EXPECT_TRUE(emitted().empty());
    EXPECT_TRUE(m_speech.hibernate_requested.load());
    EXPECT_TRUE(session_receiver.value());
}

TEST_F(SilenceMonitor, EndsOnceNobodyListens) {
    // An hour in the future keeps the silence negative for the whole run, so neither a countdown
    // nor hibernation can start.
    m_speech.last_speech_ms.store(clock::wall_ms() + 3'600'000);  // speaking throughout
    auto [stop, session_receiver] = make_stop_signal();
    // The thread owns the receiver and destroys it after 100 ms while the monitor is running. That
    // loss is what has to end the run here, well before the 5 s limit.
    std::thread release([receiver = std::move(session_receiver)]() mutable {
        std::this_thread::sleep_for(100ms);
        auto gone = std::move(receiver);
    });
    const bool ended = run(stop, dictation::IndicatorVisibility::Shown);
    release.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(
        emitted(),
        (std::vector<std::string>{R"(overlay_silence {"state":"active","seconds_left":-1})"}));
    EXPECT_FALSE(m_speech.hibernate_requested.load());
    // The monitor got a copy of the sender, so this one can still be read: the session ended
    // without a stop being signalled.
    EXPECT_FALSE(stop.value());
}

}  // namespace
}  // namespace quillet::testing
