/*
 * Maps an attempt number to a wait and lets the environment override the first one; a value that
 * does not parse leaves the default standing.
 */
#include "services/notice_schedule.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace quillet::services {

std::chrono::seconds NoticeSchedule::delay_before(std::size_t attempt) const {
    return attempt == 0 ? first_delay : NOTICE_INTERVAL;
}

std::optional<std::chrono::seconds> parse_first_delay(std::string_view text) {
    // A timer cannot wait longer than its clock can count; a year is plenty for a test.
    constexpr std::uint64_t MAX_SECONDS = 365ull * 24 * 60 * 60;
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // from_chars accepts neither leading white space nor a plus sign, and no minus for an unsigned
    // target. The end check refuses leftovers: "30s" yields 30 but stops at the "s".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        seconds > MAX_SECONDS)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

NoticeSchedule notice_schedule_from_environment() {
    NoticeSchedule schedule;
    if (const char* value = std::getenv(NOTICE_FIRST_DELAY_VARIABLE)) {
        if (auto delay = parse_first_delay(value))
            schedule.first_delay = *delay;
    }
    return schedule;
}

}  // namespace quillet::services
