#pragma once

#include <chrono>
#include <cstdint>

namespace quillet::clock {

using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

// Milliseconds since the Unix epoch of `time`, 0 for a time before it.
[[nodiscard]] constexpr std::uint64_t epoch_ms(std::chrono::system_clock::time_point time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Milliseconds since the Unix epoch now (0 on a clock set before it); the form of time
// stamps shared between threads.
[[nodiscard]] inline std::uint64_t wall_ms() {
    return epoch_ms(std::chrono::system_clock::now());
}

// For durations inside one task.
[[nodiscard]] inline Instant now() {
    return MonotonicClock::now();
}

[[nodiscard]] inline std::uint64_t elapsed_ms(Instant since, Instant until) {
    using namespace std::chrono;
    return until <= since ? 0 : static_cast<std::uint64_t>(duration_cast<milliseconds>(until - since).count());
}

}  // namespace quillet::clock
