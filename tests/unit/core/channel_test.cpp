/*
 * Exercises the unbounded channel, whose senders may sit on other threads while a coroutine
 * receives. The tests cover order, completeness under several producers, and the two ways a
 * channel ends: the last sender goes, which ends the receiver's loop once the items are drained,
 * or the receiver goes, which makes sends fail. Two of them race the readiness wait against a
 * timer, because a cancelled wait must neither take an item nor disturb later ones.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/run_coroutine.h"
#include "core/channel.h"

namespace quillet {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

using testing::run_to_end;

TEST(UnboundedChannel, DeliversInOrderThenReportsAllSendersGone) {
    auto [tx, rx] = make_unbounded_channel<int>();
    // A copy counts as a sender of its own, so closing tx alone leaves the channel open.
    auto second = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(second.send(2));
    tx.close();
    EXPECT_FALSE(rx.is_finished());
    std::vector<int> received;
    auto consumer = [&]() -> asio::awaitable<void> {
        // Sent and closed before the first receive: the three pending items must still arrive
        // before the empty result that ends the loop.
        second.send(3);
        second.close();
        for (;;) {
            auto item = co_await rx.receive();
            if (!item)
                break;
            received.push_back(*item);
        }
    };
    run_to_end(consumer());
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(rx.is_finished());
}

TEST(UnboundedChannel, ManyProducerThreadsLoseNothing) {
    auto [tx, rx] = make_unbounded_channel<int>();
    constexpr int per_thread = 5000;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([sender = tx, t]() mutable {
            for (int i = 0; i < per_thread; ++i)
                sender.send(t * per_thread + i);
        });
    }
    // The original sender has to go as well; left open, it would keep the consumer waiting after
    // all producers are done.
    tx.close();
    std::vector<int> seen(4 * per_thread, 0);
    auto consumer = [&]() -> asio::awaitable<void> {
        for (;;) {
            auto item = co_await rx.receive();
            if (!item)
                break;
            // Values are unique across threads: item 7 of thread 2 is 2 × 5000 + 7 = 10007. A
            // count of 0 would mean a lost item, 2 a doubled one.
            ++seen[static_cast<std::size_t>(*item)];
        }
    };
    run_to_end(consumer());
    for (auto& p : producers)
        p.join();
    for (int count : seen)
        ASSERT_EQ(count, 1);
}

TEST(UnboundedChannel, RacingReadinessAgainstATimerLosesNoItem) {
    auto [tx, rx] = make_unbounded_channel<int>();
    std::atomic<bool> stop_producer = false;
    std::thread producer([sender = std::move(tx), &stop_producer]() mutable {
        for (int i = 0; i < 2000; ++i) {
            sender.send(i);
            // The pauses let the consumer run dry, so that the timer gets chances to win.
            if (i % 50 == 0)
                std::this_thread::sleep_for(200us);
        }
        stop_producer = true;
    });
    std::vector<int> received;
    int timeouts = 0;
    auto consumer = [&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        for (;;) {
            // The loop tests for the presence of an item, not its value, so item 0 does not end
            // it.
            while (auto item = rx.try_receive())
                received.push_back(*item);
            // Finished has to mean that no sender and no item is left. Otherwise an item sent
            // between the drain above and this check would be lost.
            if (rx.is_finished())
                break;
            asio::steady_timer timer(executor, 100us);
            // Whichever side ends first cancels the other; index 0 is readiness, index 1 the
            // timer. Readiness hands over no item, so the next drain has to find it still queued.
            auto winner = co_await (rx.wait_ready() || timer.async_wait(asio::use_awaitable));
            if (winner.index() == 1)
                ++timeouts;
        }
    };
    run_to_end(consumer());
    producer.join();
    ASSERT_EQ(received.size(), 2000u);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
}

TEST(UnboundedChannel, AWaitThatLosesToATimerIsCancelled) {
    auto [tx, rx] = make_unbounded_channel<int>();
    int timer_wins = 0;
    run_to_end([&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        for (int round = 0; round < 3; ++round) {
            asio::steady_timer timer(executor, 1ms);
            auto winner = co_await (rx.wait_ready() || timer.async_wait(asio::use_awaitable));
            timer_wins += winner.index() == 1;
        }
        // Sent only after three cancelled waits. Had one of them stayed behind and taken the item,
        // try_receive below would come back empty.
        tx.send(7);
    });
    EXPECT_EQ(timer_wins, 3);
    EXPECT_EQ(rx.try_receive(), 7);
}

TEST(UnboundedChannel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_unbounded_channel<std::string>();
    EXPECT_TRUE(tx.send("kept"));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send("dropped"));
}

TEST(UnboundedChannel, WaitWakesWhenTheLastSenderDropsOnAnotherThread) {
    auto [tx, rx] = make_unbounded_channel<int>();
    // The thread owns the only sender, and the delay gives the consumer time to be waiting already
    // when it closes.
    std::thread dropper([sender = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        sender.close();
    });
    bool ended = false;
    auto consumer = [&]() -> asio::awaitable<void> {
        ended = !(co_await rx.receive()).has_value();
    };
    run_to_end(consumer());
    dropper.join();
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace quillet
