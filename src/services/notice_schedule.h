#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quillet::services {

// Start-up is busy enough without a request: the first check waits a little.
inline constexpr std::chrono::seconds NOTICE_FIRST_DELAY{75};
inline constexpr std::chrono::seconds NOTICE_INTERVAL{6 * 60 * 60};

// Names a first delay in whole seconds for tests, so they need not wait 75 s.
inline constexpr const char* NOTICE_FIRST_DELAY_VARIABLE = "QUILLET_NOTICES_FIRST_DELAY_SECS";

// When the notice checks happen: the wait before attempt 0 is `first_delay`, the wait
// before every later one NOTICE_INTERVAL, whatever the previous attempt gave.
struct NoticeSchedule {
    std::chrono::seconds first_delay = NOTICE_FIRST_DELAY;

    [[nodiscard]] std::chrono::seconds delay_before(std::size_t attempt) const;
};

// A first delay written as a non-negative whole number of seconds ("0", "30"); nothing for
// anything else (empty, signs, fractions, white space, too large).
[[nodiscard]] std::optional<std::chrono::seconds> parse_first_delay(std::string_view text);

// The schedule, with the first delay taken from NOTICE_FIRST_DELAY_VARIABLE when it is
// set to a valid value.
[[nodiscard]] NoticeSchedule notice_schedule_from_environment();

}  // namespace quillet::services
