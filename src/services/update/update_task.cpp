/*
 * Repeats the update check on a timer for as long as its coroutine runs. The coroutine only waits;
 * each check runs as a blocking job that prepares settings, asks for a newer release and publishes
 * it to the slot.
 */
#include "services/update/update_task.h"

#include <exception>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "logging/log.h"
#include "services/update/release_notes.h"
#include "services/update/update_client.h"

namespace quillet::services::update {

// Settings come from a callable, so each check prepares them afresh. A failure or "nothing newer"
// only writes a log line and leaves the last published state in place.
void check_and_publish(const std::function<ErrorOr<UpdaterSettings>()>& prepare,
                       UpdateStateSlot& slot, platform::Shell& shell, InstalledBy installed_by) {
    auto settings = prepare();
    if (settings.is_error()) {
        log_line("업데이트 확인 준비 실패: " + settings.error().to_string());
        return;
    }
    auto update = check_for_update(settings.value());
    if (update.is_error()) {
        log_line("업데이트 확인 실패: " + update.error().to_string());
        return;
    }
    if (!update.value()) {
        log_line("업데이트 없음 — 최신 버전");
        return;
    }
    const AvailableUpdate& found = *update.value();
    const bool urgent = is_urgent(found.notes);
    log_line("업데이트 발견: v" + found.version + " (긴급: " + (urgent ? "true" : "false") + ")");
    slot.publish(available_state(found.version, notes_list(found.notes), urgent, installed_by),
                 shell);
}

boost::asio::awaitable<void> run_update_task(Runtime& runtime, UpdateStateSlot& slot,
                                             platform::Shell& shell, UpdateSchedule schedule,
                                             InstalledBy installed_by) {
    try {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        timer.expires_after(schedule.first_delay);
        co_await timer.async_wait(boost::asio::use_awaitable);
        for (;;) {
            // A named job: g++ 12 destroys a temporary lambda argument of a co_awaited call twice.
            auto job = [&slot, &shell, installed_by] {
                check_and_publish(prepare_updater_from_environment, slot, shell, installed_by);
            };
            // The job holds references to the slot and the shell, so both must outlive this
            // coroutine.
            co_await runtime.run_blocking(std::move(job));
            // Set after the job has ended: with a 21600 s interval, a check that takes 30 s puts
            // the next start 21630 s after its own.
            timer.expires_after(schedule.interval);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
    } catch (const std::exception& error) {
        // The try block encloses the loop, so an exception, such as the one from a cancelled
        // timer, ends the checks for good. Errors that check_and_publish logs do not come here,
        // and the loop goes on.
        log_line(std::string("업데이트 확인 작업 중단: ") + error.what());
    }
}

}  // namespace quillet::services::update
