/*
 * Filters repeated hotkey presses: of presses at 1000, 1400 and 1900 ms, the second is ignored and
 * the third, exactly 500 ms later, toggles.
 */
#include "dictation/toggle_guard.h"

namespace quillet::dictation {

ToggleVerdict judge_toggle_press(std::uint64_t now_ms,
                                 std::atomic<std::uint64_t>& last_toggle_ms) {
    const std::uint64_t previous = last_toggle_ms.exchange(now_ms, std::memory_order_relaxed);
    const std::uint64_t elapsed = now_ms > previous ? now_ms - previous : 0;
    return elapsed < TERM_DEBOUNCE_MS ? ToggleVerdict::IgnoreRepeat : ToggleVerdict::Toggle;
}

}  // namespace quillet::dictation
