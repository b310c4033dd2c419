/*
 * Checks the conversion of system clock times to unsigned milliseconds since the epoch.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

namespace quillet::clock {
namespace {

TEST(Clock, EpochMillisecondsAreZeroForATimeBeforeTheEpoch) {
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    struct Case {
        milliseconds since_epoch;
        std::uint64_t expected;
    };
    // The result is unsigned, so -5 must become 0 rather than wrap round to a huge number.
    constexpr Case cases[] = {
        {milliseconds(1234), 1234u}, {milliseconds(0), 0u}, {milliseconds(-5), 0u}};
    for (const auto& c : cases)
        EXPECT_EQ(epoch_ms(system_clock::time_point(c.since_epoch)), c.expected)
            << c.since_epoch.count();
}

}  // namespace
}  // namespace quillet::clock
