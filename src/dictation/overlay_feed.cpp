/*
 * Feeds the indicator while a dictation session runs, through two looping coroutines that poll on
 * timers. One turns the capture's shared peak into a decaying meter level; the other hops to the
 * main thread for the frontmost application and reports it only on change. Each ends itself once
 * the stop signal has no receivers left, so the objects they hold by reference must outlive that
 * last round.
 */
#include "dictation/overlay_feed.h"

#include <chrono>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "audio/level_detector.h"
#include "core/channel.h"
#include "dictation/frontmost_app.h"
#include "dictation/overlay_state.h"

namespace quillet::dictation {

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr auto LEVEL_ROUND = 80ms;
constexpr auto APP_ROUND = 600ms;

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Runs the lookup on the main thread and waits for its answer.
boost::asio::awaitable<std::optional<FrontApp>> frontmost_on_main(DictationContext& context) {
    auto [sender, receiver] = make_unbounded_channel<std::optional<FrontApp>>();
    auto handed_over = context.shell.run_on_main([&context, sender]() mutable {
        sender.send(frontmost_app(context.workspace, context.state.icon_cache));
    });
    if (handed_over.is_error())
        co_return std::nullopt;
    // The queued call keeps its own sender. With this one closed, a call dropped before it ran
    // ends the wait with no answer instead of leaving it pending.
    sender.close();
    auto answer = co_await receiver.receive();
    co_return answer ? *answer : std::nullopt;
}

}  // namespace

boost::asio::awaitable<void> level_emitter(StopSender stop, platform::Shell& shell,
                                           const audio::CaptureLevels& levels) {
    float level = 0;
    for (;;) {
        co_await sleep_for(LEVEL_ROUND);
        level = next_level(level, levels.peak_level.load(std::memory_order_relaxed));
        (void)shell.emit("audio_level", json::OrderedJson(level));
        if (stop.receiver_count() == 0)
            co_return;
    }
}

boost::asio::awaitable<void> app_watcher(StopSender stop, DictationContext& context) {
    std::string last_key;
    for (;;) {
        co_await sleep_for(APP_ROUND);
        // Checked before the lookup, so an ended session posts no more work to the main thread.
        if (stop.receiver_count() == 0)
            co_return;
        auto app = co_await frontmost_on_main(context);
        if (!app)
            continue;
        // The separator makes even an empty name differ from the initial empty key, so the first
        // successful lookup is reported.
        std::string key = app->name + "|" + app->icon.value_or("");
        if (key == last_key)
            continue;
        last_key = std::move(key);
        context.state.overlay_app.with([&](std::optional<OverlayApp>& state) {
            // The opacity set at session start stays as it is.
            if (state) {
                state->app_name = app->name;
                state->app_icon = app->icon;
            }
        });
        (void)context.shell.emit("overlay_app", overlay_app_event(app->name, app->icon));
    }
}

}  // namespace quillet::dictation
