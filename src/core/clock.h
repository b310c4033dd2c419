#pragma once

#include <chrono>
#include <cstdint>

namespace quillet::clock {

using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

// Milliseconds since the Unix epoch; the form of time stamps shared between threads.
[[nodiscard]] inline std::uint64_t wall_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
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
