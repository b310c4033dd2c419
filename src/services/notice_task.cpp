/*
 * Runs an endless loop in one coroutine: wait on the timer, run refresh_notices on the blocking
 * pool, log the post count or the error. A failed fetch comes back as a value and the loop goes
 * on, while an exception ends it.
 */
#include "services/notice_task.h"

#include <exception>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "logging/log.h"
#include "services/notices.h"

namespace quillet::services {

boost::asio::awaitable<void> run_notice_task(Runtime& runtime, NoticeBoard& board,
                                             platform::Shell& shell, NoticeSchedule schedule) {
    try {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        for (std::size_t attempt = 0;; ++attempt) {
            // Set only after the previous fetch has finished, so two fetches of this task never
            // overlap.
            timer.expires_after(schedule.delay_before(attempt));
            co_await timer.async_wait(boost::asio::use_awaitable);

            // A named job: g++ 12 destroys a temporary lambda argument of a co_awaited call twice.
            auto job = [&board, &shell] { return refresh_notices(board, shell); };
            // The job refers to board and shell, so both must outlive it.
            const auto notices = co_await runtime.run_blocking(std::move(job));
            if (notices.is_error())
                log_line("공지 확인 실패: " + notices.error().message());
            else
                log_line("공지 확인: " + std::to_string(count_posts(notices.value())) + "건");
        }
    } catch (const std::exception& error) {
        log_line(std::string("공지 확인 작업 중단: ") + error.what());
    }
}

}  // namespace quillet::services
