#pragma once

// Coroutine rules for g++ 12, which miscompiles both forms below: it resumes a co_await
// inside a condition at a wrong frame, and destroys a temporary argument of a co_awaited
// call twice (a double free once the temporary owns heap memory).
//   1. No co_await inside a condition: not in if/while/switch (…), not as an operand of
//      && or ||, not in a branch of ?:. Await into a named value, then test it:
//          const bool sent = co_await send(frame);
//          if (!sent) …
//   2. No temporaries as arguments of co_awaited calls: name the object or the lambda
//      first and pass it (or std::move it):
//          Error failed("failed to send", cause);
//          co_return co_await explain(std::move(failed));
// scripts/check_coroutines finds both forms and runs first in scripts/test.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillet {

// Where the runtime reports a task that ended with an exception: the program's log. Given by
// the owner, so that the core does not depend on the logging above it.
using TaskFailureReport = std::function<void(std::string_view)>;

// An exception that escaped a detached task is a bug, but only that task ends: the report
// says so, and the program goes on.
struct ReportTaskFailure {
    TaskFailureReport report;
    void operator()(const std::exception_ptr& error) const;
};

// The report's text for a task that ended with an exception.
[[nodiscard]] std::string task_failure_text(const std::exception_ptr& error);

// The asynchronous runtime: an io_context run by a few worker threads, plus a pool for
// blocking work (typing, HTTP requests, document parsing).
class Runtime {
  public:
    explicit Runtime(TaskFailureReport report, std::size_t worker_threads = 2,
                     std::size_t blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    [[nodiscard]] boost::asio::any_io_executor executor() { return m_io.get_executor(); }
    [[nodiscard]] boost::asio::thread_pool& blocking_pool() { return m_blocking; }

    // Starts a task that nobody awaits.
    void spawn(boost::asio::awaitable<void> task) {
        boost::asio::co_spawn(m_io, std::move(task), ReportTaskFailure{m_report});
    }

    // Runs a blocking function on the pool and resumes the caller with its result.
    template <typename Function>
    boost::asio::awaitable<std::invoke_result_t<Function>> run_blocking(Function function) {
        using Result = std::invoke_result_t<Function>;
        // The jobs are named locals: g++ 12 destroys a temporary lambda argument of a
        // co_awaited call twice.
        if constexpr (std::is_void_v<Result>) {
            auto job = [function = std::move(function)]() mutable -> boost::asio::awaitable<void> {
                function();
                co_return;
            };
            auto done = boost::asio::co_spawn(m_blocking.get_executor(), std::move(job),
                                              boost::asio::use_awaitable);
            co_await std::move(done);
        } else {
            // Wrapped because the hand-back needs a default value, which results need not have.
            auto job = [function = std::move(function)]() mutable
                -> boost::asio::awaitable<std::optional<Result>> { co_return function(); };
            auto done = boost::asio::co_spawn(m_blocking.get_executor(), std::move(job),
                                              boost::asio::use_awaitable);
            auto result = co_await std::move(done);
            co_return std::move(*result);
        }
    }

    // Stops the workers and waits for them; pending tasks are dropped.
    void shutdown();

  private:
    TaskFailureReport m_report;
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    boost::asio::thread_pool m_blocking;
    std::vector<std::thread> m_workers;
};

}  // namespace quillet
