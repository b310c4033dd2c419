/*
 * Exercises a stop signal: a shared boolean with counted senders and receivers, where each
 * receiver remembers whether it has seen the latest value. The tests cover the counts, sends with
 * and without listeners, and waits that end through a new value, through the last sender going or
 * through cancellation. Threads do the sending or dropping where a coroutine must already be
 * waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/run_coroutine.h"
#include "core/stop_signal.h"

namespace quillet {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

using testing::run_to_end;

TEST(StopSignal, CountsSendersAndReceivers) {
    auto [tx, rx] = make_stop_signal();
    EXPECT_FALSE(tx.value());
    EXPECT_EQ(tx.sender_count(), 1u);
    EXPECT_EQ(tx.receiver_count(), 1u);
    {
        // Copies and subscriptions each count, and leaving this block has to take them off again.
        auto tx2 = tx;
        auto rx2 = rx;
        auto rx3 = tx.subscribe();
        EXPECT_EQ(tx.sender_count(), 2u);
        EXPECT_EQ(tx.receiver_count(), 3u);
    }
    EXPECT_EQ(tx.sender_count(), 1u);
    EXPECT_EQ(tx.receiver_count(), 1u);
}

TEST(StopSignal, SendsOnlyWhileSomebodyListens) {
    auto [tx, rx] = make_stop_signal();
    EXPECT_TRUE(tx.send_if_listened(true));
    EXPECT_TRUE(rx.has_changed());
    // Reads the value and marks it as seen, which is why has_changed turns false right after.
    EXPECT_TRUE(rx.borrow_and_update());
    EXPECT_FALSE(rx.has_changed());
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.receiver_count(), 0u);
    EXPECT_FALSE(tx.send_if_listened(false));
    // The refused send left the value alone: it is still true from the first send.
    EXPECT_TRUE(tx.value());
}

TEST(StopSignal, SendFromAnotherThreadWakesEveryWaiter) {
    auto [tx, rx] = make_stop_signal();
    auto rx2 = rx;
    int woken = 0;
    asio::io_context io;
    for (auto* receiver : {&rx, &rx2}) {
        asio::co_spawn(
            io,
            [&woken, receiver]() -> asio::awaitable<void> {
                // True means a new value arrived; false means the senders are gone.
                const bool changed = co_await receiver->changed();
                if (changed && receiver->value())
                    ++woken;
            },
            [](std::exception_ptr e) {
                // Rethrown here, a failure in a coroutine leaves io.run() on the test's own
                // thread.
                if (e)
                    std::rethrow_exception(e);
            });
    }
    std::thread sender([&tx] {
        std::this_thread::sleep_for(20ms);
        tx.send(true);
    });
    // Returns once both coroutines have ended. They run on this thread only, so woken needs no
    // lock.
    io.run();
    sender.join();
    EXPECT_EQ(woken, 2);
}

TEST(StopSignal, LastSenderDroppingClosesAndWakes) {
    auto [tx, rx] = make_stop_signal();
    auto copy = tx;
    // The two senders go 10 ms apart. Only the second departure may end the wait.
    std::thread dropper([a = std::move(tx), b = std::move(copy)]() mutable {
        std::this_thread::sleep_for(10ms);
        { auto first = std::move(a); }
        std::this_thread::sleep_for(10ms);
        { auto last = std::move(b); }
    });
    // Starts as true so that the false checked below must come from the wait.
    bool changed = true;
    run_to_end([&]() -> asio::awaitable<void> { changed = co_await rx.changed(); });
    dropper.join();
    EXPECT_FALSE(changed);
    EXPECT_TRUE(rx.is_closed());
    EXPECT_FALSE(rx.value());
}

// The wait begins after the send, so it has to look at the stored state first; waiting only for a
// future notification would hang.
TEST(StopSignal, ChangeBeforeTheWaitIsNotMissed) {
    auto [tx, rx] = make_stop_signal();
    tx.send(true);
    bool changed = false;
    run_to_end([&]() -> asio::awaitable<void> { changed = co_await rx.changed(); });
    EXPECT_TRUE(changed);
}

TEST(StopSignal, SubscriberStartsWithTheCurrentValueSeen) {
    auto [tx, rx] = make_stop_signal();
    tx.send(true);
    // A subscription made after the send treats the current value as seen: it can read true, but a
    // wait would need a further change.
    auto fresh = tx.subscribe();
    EXPECT_FALSE(fresh.has_changed());
    EXPECT_TRUE(fresh.value());
}

TEST(StopSignal, WaitRacedAgainstATimerIsCancelledCleanly) {
    auto [tx, rx] = make_stop_signal();
    int timer_wins = 0;
    run_to_end([&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        for (int round = 0; round < 3; ++round) {
            asio::steady_timer timer(executor, 1ms);
            auto winner = co_await (rx.wait_unseen() || timer.async_wait(asio::use_awaitable));
            timer_wins += winner.index() == 1;
        }
        tx.send(true);
        asio::steady_timer timer(executor, 10s);
        // After three cancelled waits the signal must still work: the unseen value is already
        // there, so readiness wins long before the 10 s timer, which is then cancelled.
        auto winner = co_await (rx.wait_unseen() || timer.async_wait(asio::use_awaitable));
        EXPECT_EQ(winner.index(), 0u);
    });
    EXPECT_EQ(timer_wins, 3);
}

}  // namespace
}  // namespace quillet
