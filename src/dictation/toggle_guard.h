#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

// The repeat-press guard of the hotkey: a press within 500 ms of the previous press is
// ignored, measured from the last press whether or not that one was accepted.
namespace quillet::dictation {

inline constexpr std::uint64_t TERM_DEBOUNCE_MS = 500;

inline constexpr std::string_view TOGGLE_PRESSED_LOG = "토글 입력";
inline constexpr std::string_view TOGGLE_REPEAT_IGNORED_LOG = "토글 무시(연타)";

enum class ToggleVerdict { Toggle, IgnoreRepeat };

// Decides a press at `now_ms` and stores `now_ms` in `last_toggle_ms`, also for an ignored
// press. A clock that went backwards counts as no time elapsed. The read and the store are
// one exchange: two presses at once cannot both see the older press and both toggle.
[[nodiscard]] ToggleVerdict judge_toggle_press(std::uint64_t now_ms,
                                               std::atomic<std::uint64_t>& last_toggle_ms);

}  // namespace quillet::dictation
