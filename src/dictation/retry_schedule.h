#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "dictation/stt_failure.h"

namespace quillet::dictation {

using RetryDelays = std::array<std::chrono::milliseconds, 3>;

// The wait before reconnect attempt 1, 2 and 3 after a transient failure.
inline constexpr RetryDelays RETRY_DELAYS_MS{std::chrono::milliseconds(400),
                                             std::chrono::milliseconds(1000),
                                             std::chrono::milliseconds(2500)};
inline constexpr int RETRY_LIMIT = 3;
// An attempt that connected and lasted this long was healthy: the count starts over.
inline constexpr std::chrono::milliseconds COUNTER_RESET_AFTER{30'000};

// Counts reconnect attempts of one dictation session.
class RetrySchedule {
  public:
    explicit RetrySchedule(const RetryDelays& delays = RETRY_DELAYS_MS,
                           std::chrono::milliseconds reset_after = COUNTER_RESET_AFTER)
        : m_delays(delays), m_reset_after(reset_after) {}

    // After every attempt: a connected attempt that lasted long enough resets the count.
    void attempt_ended(AttemptConnection connection, std::chrono::milliseconds lasted) {
        if (connection == AttemptConnection::Connected && lasted >= m_reset_after)
            m_attempts = 0;
    }
    // After a transient failure: the wait before the next attempt, or nothing when the
    // retries are used up. Counts the attempt.
    [[nodiscard]] std::optional<std::chrono::milliseconds> next_delay() {
        if (m_attempts >= RETRY_LIMIT)
            return std::nullopt;
        return m_delays[static_cast<std::size_t>(m_attempts++)];
    }
    void reset() { m_attempts = 0; }
    [[nodiscard]] int attempts() const { return m_attempts; }

  private:
    RetryDelays m_delays;
    std::chrono::milliseconds m_reset_after;
    int m_attempts = 0;
};

// "[stt] 재연결 시도 2/3 — 1000ms 후"
[[nodiscard]] std::string retry_log_line(int attempt, std::chrono::milliseconds delay);

}  // namespace quillet::dictation
