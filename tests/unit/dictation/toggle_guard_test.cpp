#include "dictation/toggle_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quillet::dictation {
namespace {

TEST(ToggleGuard, MeasuresFromTheLastPressAcceptedOrNot) {
    struct Press {
        std::uint64_t now_ms;
        ToggleVerdict verdict;
    };
    constexpr std::uint64_t t = 1'700'000'000'000;
    const Press presses[] = {
        {t, ToggleVerdict::Toggle},               // first press of the process
        {t + 300, ToggleVerdict::IgnoreRepeat},   // 300 ms later
        {t + 600, ToggleVerdict::IgnoreRepeat},   // 300 ms after the ignored one
        {t + 1099, ToggleVerdict::IgnoreRepeat},  // 499 ms
        {t + 1599, ToggleVerdict::Toggle},        // exactly 500 ms
        {t + 1000, ToggleVerdict::IgnoreRepeat},  // clock stepped back: no time elapsed
        {t + 1500, ToggleVerdict::Toggle},        // measured from the stepped-back press
    };
    std::atomic<std::uint64_t> last{0};
    for (const auto& press : presses) {
        EXPECT_EQ(judge_toggle_press(press.now_ms, last), press.verdict) << press.now_ms - t;
        EXPECT_EQ(last.load(), press.now_ms);
    }
}

// Presses from several threads at the same instant: exactly one of them toggles, however
// they interleave.
TEST(ToggleGuard, SimultaneousPressesFromSeveralThreadsToggleOnce) {
    constexpr int THREADS = 8;
    constexpr std::uint64_t t = 1'700'000'000'000;
    for (int round = 0; round < 50; ++round) {
        std::atomic<std::uint64_t> last{t - 10'000};
        std::atomic<int> toggles{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> pressers;
        for (int i = 0; i < THREADS; ++i)
            pressers.emplace_back([&] {
                while (!go.load()) {
                }
                if (judge_toggle_press(t, last) == ToggleVerdict::Toggle)
                    ++toggles;
            });
        go = true;
        for (auto& presser : pressers)
            presser.join();
        ASSERT_EQ(toggles.load(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace quillet::dictation
