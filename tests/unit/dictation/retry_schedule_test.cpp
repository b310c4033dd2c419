/*
 * Checks the waits between reconnection attempts. Each ended attempt is reported with its
 * connection state and duration, and the schedule then gives the next delay: 400 ms, 1000 ms, 2500
 * ms, then none. An attempt that connected and lasted at least 30 s starts the sequence over. The
 * log line for a retry is checked separately.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "dictation/retry_schedule.h"

namespace quillet::dictation {
namespace {

using namespace std::chrono_literals;
using enum AttemptConnection;

struct Attempt {
    AttemptConnection connection;
    std::chrono::milliseconds lasted;
    std::optional<std::chrono::milliseconds> delay;  // after its transient failure
};

TEST(RetrySchedule, WaitsLongerEachTimeAndStartsOverAfterAHealthyAttempt) {
    struct Case {
        const char* name;
        std::vector<Attempt> attempts;
    };
    // A reset needs both conditions. Connected for 29,999 ms moves on to 2500 ms, and 40 s without
    // a connection also moves on, but connected for exactly 30 s goes back to 400 ms.
    const Case cases[] = {
        {"fails at once every time",
         {{NeverConnected, 5ms, 400ms},
          {NeverConnected, 5ms, 1000ms},
          {NeverConnected, 5ms, 2500ms},
          {NeverConnected, 5ms, std::nullopt}}},
        {"connected briefly does not reset",
         {{Connected, 3s, 400ms},
          {Connected, 3s, 1000ms},
          {Connected, 29'999ms, 2500ms},
          {Connected, 3s, std::nullopt}}},
        {"a 40 s attempt resets first, so its own retry waits 400 ms",
         {{NeverConnected, 5ms, 400ms},
          {NeverConnected, 5ms, 1000ms},
          {Connected, 40s, 400ms},
          {NeverConnected, 5ms, 1000ms},
          {NeverConnected, 5ms, 2500ms},
          {NeverConnected, 5ms, std::nullopt}}},
        {"long but never connected does not reset",
         {{NeverConnected, 40s, 400ms},
          {NeverConnected, 40s, 1000ms},
          {NeverConnected, 40s, 2500ms},
          {NeverConnected, 40s, std::nullopt}}},
        {"exactly 30 s resets",
         {{NeverConnected, 5ms, 400ms}, {Connected, 30s, 400ms}, {Connected, 30s, 400ms}}},
    };
    for (const auto& c : cases) {
        // A new schedule for each case, since the position in the sequence carries over between
        // attempts.
        RetrySchedule schedule;
        int step = 0;
        for (const auto& attempt : c.attempts) {
            // The end is reported before the delay is asked for, because the reset must already
            // apply to this attempt's own retry. Asking for the delay also moves the schedule on,
            // so it is called once per attempt.
            schedule.attempt_ended(attempt.connection, attempt.lasted);
            EXPECT_EQ(schedule.next_delay(), attempt.delay) << c.name << ", attempt " << step;
            ++step;
        }
    }
}

TEST(RetrySchedule, LogLineNamesTheAttemptAndTheWait) {
    EXPECT_EQ(retry_log_line(2, 1000ms), "[stt] 재연결 시도 2/3 — 1000ms 후");
    EXPECT_EQ(retry_log_line(1, 400ms), "[stt] 재연결 시도 1/3 — 400ms 후");
}

}  // namespace
}  // namespace quillet::dictation
