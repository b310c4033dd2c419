/*
 * Carries out what silence_round decides: each round gathers the clocks and shared speech values,
 * passes them in, and turns the returned effects into a stored flag, log lines, a shell event and
 * finally the stop signal. What must last between rounds sits in a local state object, so each
 * session starts afresh.
 */
#include "dictation/silence_monitor.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.h"
#include "core/speech_state.h"
#include "dictation/wake_detector.h"
#include "logging/log.h"

namespace quillet::dictation {

namespace asio = boost::asio;

asio::awaitable<void> silence_monitor(StopSender stop, IndicatorVisibility indicator,
                                      platform::Shell& shell, SpeechState& speech,
                                      SilenceTimings timings) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    SilenceMonitorState state;
    for (;;) {
        timer.expires_after(timings.round);
        // The wait's error comes back as a value and is ignored, so an aborted wait goes on to the
        // listener check instead of throwing.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (stop.receiver_count() == 0)
            co_return;

        // Speech is stamped in wall-clock milliseconds, so its age needs the same clock; the
        // length of hibernation is measured with clock::now().
        const std::uint64_t silence =
            age_ms(clock::wall_ms(), speech.last_speech_ms.load(std::memory_order_relaxed));
        SilenceRound round = silence_round(
            state, silence, speech.hibernate_requested.load(std::memory_order_relaxed),
            clock::now(), timings.idle_end);
        if (round.request_hibernation)
            speech.hibernate_requested.store(true, std::memory_order_relaxed);
        for (const auto& line : round.log_lines)
            log_line(line);
        if (round.view_changed && indicator == IndicatorVisibility::Shown) {
            json::OrderedJson payload;
            payload["state"] = silence_state_name(round.view.state);
            payload["seconds_left"] = round.view.seconds_left;
            // A page that misses one update gets the next; nothing to recover here.
            (void)shell.emit("overlay_silence", payload);
        }
        if (round.idle_end) {
            // Wakes the session task, which then clears its slot entry.
            stop.send_if_listened(true);
            co_return;
        }
    }
}

}  // namespace quillet::dictation
