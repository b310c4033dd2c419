#pragma once

#include <cstddef>
#include <exception>
#include <optional>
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

// Rethrows an exception that escaped a detached task: that is a bug, and it must not
// vanish silently.
struct RethrowOnError {
    void operator()(std::exception_ptr error) const {
        if (error)
            std::rethrow_exception(error);
    }
};

// The asynchronous runtime: an io_context run by a few worker threads, plus a pool for
// blocking work (typing, HTTP requests, document parsing).
class Runtime {
public:
    explicit Runtime(std::size_t worker_threads = 2, std::size_t blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    [[nodiscard]] boost::asio::any_io_executor executor() { return m_io.get_executor(); }
    [[nodiscard]] boost::asio::thread_pool& blocking_pool() { return m_blocking; }

    // Starts a task that nobody awaits.
    void spawn(boost::asio::awaitable<void> task) {
        boost::asio::co_spawn(m_io, std::move(task), RethrowOnError{});
    }

    // Runs a blocking function on the pool and resumes the caller with its result.
    template <typename Function>
    boost::asio::awaitable<std::invoke_result_t<Function>> run_blocking(Function function) {
        using Result = std::invoke_result_t<Function>;
        if constexpr (std::is_void_v<Result>) {
            co_await boost::asio::co_spawn(
                m_blocking.get_executor(),
                [function = std::move(function)]() mutable -> boost::asio::awaitable<void> {
                    function();
                    co_return;
                },
                boost::asio::use_awaitable);
        } else {
            // Wrapped because the hand-back needs a default value, which results need not have.
            auto result = co_await boost::asio::co_spawn(
                m_blocking.get_executor(),
                [function = std::move(function)]() mutable -> boost::asio::awaitable<std::optional<Result>> {
                    co_return function();
                },
                boost::asio::use_awaitable);
            co_return std::move(*result);
        }
    }

    // Stops the workers and waits for them; pending tasks are dropped.
    void shutdown();

private:
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    boost::asio::thread_pool m_blocking;
    std::vector<std::thread> m_workers;
};

}  // namespace quillet
