#include "dictation/subtask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.h"
#include "logging/log.h"
#include "net/strand.h"

namespace quillet::dictation {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Tells, when the task's frame goes (at its end or while unwinding from a cancellation),
// whether that happened on the task's own strand.
struct ReportEnd {
    std::shared_ptr<std::promise<bool>> ended;
    net::Strand* strand = nullptr;
    ~ReportEnd() { ended->set_value(strand && strand->running_in_this_thread()); }
};

// A typing job: a blocking function that no cancellation can interrupt.
asio::awaitable<void> blocking_job(Runtime& runtime, std::shared_future<void> gate,
                                   std::shared_ptr<std::promise<bool>> ended) {
    auto executor = co_await asio::this_coro::executor;
    ReportEnd report{std::move(ended), executor.target<net::Strand>()};
    auto job = [gate] { gate.wait(); };
    co_await runtime.run_blocking(std::move(job));
    // Resuming here uses the cancellation slot again, long after the limit passed.
    asio::steady_timer after(executor, 1ms);
    co_await after.async_wait(asio::use_awaitable);
}

// A supervisor that hangs on something cancellable.
asio::awaitable<void> hang(std::chrono::milliseconds lasting,
                           std::shared_ptr<std::promise<bool>> ended) {
    auto executor = co_await asio::this_coro::executor;
    ReportEnd report{std::move(ended), executor.target<net::Strand>()};
    asio::steady_timer timer(executor, lasting);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> await_then_drop(asio::awaitable<void> task, std::chrono::milliseconds limit,
                                      std::shared_ptr<std::promise<bool>> verdict) {
    bool ended = false;
    {
        Subtask subtask(co_await asio::this_coro::executor, std::move(task));
        ended = co_await subtask.finish_within(limit);
    }
    verdict->set_value(ended);
}

// Awaits the task with `limit` on the runtime and drops the Subtask right after, as the
// session does; the verdict of finish_within.
bool finish_then_drop(Runtime& runtime, asio::awaitable<void> task,
                      std::chrono::milliseconds limit) {
    auto verdict = std::make_shared<std::promise<bool>>();
    auto answer = verdict->get_future();
    runtime.spawn(await_then_drop(std::move(task), limit, verdict));
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
}

TEST(Subtask, ATaskWithinItsLimitEndsOnItsStrand) {
    Runtime runtime(log_line, 2, 1);
    auto ended = std::make_shared<std::promise<bool>>();
    auto on_strand = ended->get_future();
    EXPECT_TRUE(finish_then_drop(runtime, hang(1ms, ended), 5s));
    ASSERT_EQ(on_strand.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(on_strand.get());
}

// The supervisor past its limit: cancelled, and it unwinds on its own strand at once.
TEST(Subtask, AHungTaskIsCancelledAtItsLimit) {
    Runtime runtime(log_line, 2, 1);
    auto ended = std::make_shared<std::promise<bool>>();
    auto on_strand = ended->get_future();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(finish_then_drop(runtime, hang(1h, ended), 50ms));
    ASSERT_EQ(on_strand.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(on_strand.get());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The typing job past its limit: the cancellation cannot reach it, the Subtask is gone,
// and the task still ends cleanly once the job returns (under AddressSanitizer this read
// freed memory when the Subtask owned the cancellation signal alone).
TEST(Subtask, ATaskThatOutlivesItsLimitAndItsSubtaskEndsCleanly) {
    Runtime runtime(log_line, 2, 1);
    std::promise<void> gate;
    auto ended = std::make_shared<std::promise<bool>>();
    auto on_strand = ended->get_future();
    EXPECT_FALSE(
        finish_then_drop(runtime, blocking_job(runtime, gate.get_future().share(), ended), 50ms));
    EXPECT_EQ(on_strand.wait_for(100ms), std::future_status::timeout) << "the job is still typing";
    gate.set_value();
    ASSERT_EQ(on_strand.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(on_strand.get());
}

}  // namespace
}  // namespace quillet::dictation
