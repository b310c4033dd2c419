#include "dictation/toggle_guard.h"

namespace quillet::dictation {

ToggleVerdict judge_toggle_press(std::uint64_t now_ms, std::uint64_t& last_toggle_ms) {
    const std::uint64_t elapsed = now_ms > last_toggle_ms ? now_ms - last_toggle_ms : 0;
    last_toggle_ms = now_ms;
    return elapsed < TERM_DEBOUNCE_MS ? ToggleVerdict::IgnoreRepeat : ToggleVerdict::Toggle;
}

}  // namespace quillet::dictation
