#include "dictation/silence_monitor.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/speech_state.h"
#include "dictation/wake_detector.h"
#include "logging/log.h"

namespace quillet::dictation {

namespace {

namespace asio = boost::asio;

// Wall-clock milliseconds, 0 when the clock reads before the epoch.
std::uint64_t wall_ms_or_zero() {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
    return since_epoch.count() > 0 ? static_cast<std::uint64_t>(since_epoch.count()) : 0;
}

}  // namespace

asio::awaitable<void> silence_monitor(StopSender stop, IndicatorVisibility indicator,
                                      platform::Shell& shell, SilenceTimings timings) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    SilenceMonitorState state;
    for (;;) {
        timer.expires_after(timings.round);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (stop.receiver_count() == 0)
            co_return;

        const std::uint64_t silence =
            age_ms(wall_ms_or_zero(), LAST_SPEECH_MS.load(std::memory_order_relaxed));
        SilenceRound round =
            silence_round(state, silence, HIBERNATE_REQUESTED.load(std::memory_order_relaxed),
                          clock::now(), timings.idle_end);
        if (round.request_hibernation)
            HIBERNATE_REQUESTED.store(true, std::memory_order_relaxed);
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
            stop.send_if_listened(true);
            co_return;
        }
    }
}

}  // namespace quillet::dictation
