#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace quillet::dictation {

// The overlay counts down over the last 5 s before the connection is folded.
inline constexpr std::uint64_t COUNTDOWN_START_MS = 25'000;
inline constexpr std::uint64_t HIBERNATION_THRESHOLD_MS = 30'000;
// A session that hibernates this long ends by itself.
inline constexpr std::chrono::milliseconds IDLE_END{600'000};

enum class SilenceState : std::uint8_t { Active, Counting, Waiting };

// "active", "counting", "waiting"
[[nodiscard]] std::string_view silence_state_name(SilenceState state);

// What the overlay shows; seconds_left is 5 down to 1 while counting, −1 otherwise.
struct SilenceView {
    SilenceState state = SilenceState::Active;
    int seconds_left = -1;

    bool operator==(const SilenceView&) const = default;
};

// The view for a silence of this length while no hibernation is requested yet
// (Waiting from the threshold on).
[[nodiscard]] SilenceView silence_view(std::uint64_t silence_ms);

// "counting:5": one overlay event goes out per change of this key.
[[nodiscard]] std::string silence_key(const SilenceView& view);

// What the silence monitor carries from one round to the next.
struct SilenceMonitorState {
    std::string last_key;
    std::optional<clock::Instant> hibernation_start;
};

// The effects of one round, for the monitor to carry out in this order.
struct SilenceRound {
    SilenceView view;
    bool request_hibernation = false;    // ask for hibernation
    bool view_changed = false;           // emit overlay_silence (when the indicator shows)
    bool idle_end = false;               // stop the session and end the monitor
    std::vector<std::string> log_lines;  // in order
};

// One round of the monitor: `silence_ms` without speech, whether hibernation is asked for now,
// and the monotonic time of the round.
[[nodiscard]] SilenceRound silence_round(SilenceMonitorState& state, std::uint64_t silence_ms,
                                         bool hibernate_requested, clock::Instant now,
                                         std::chrono::milliseconds idle_end = IDLE_END);

}  // namespace quillet::dictation
