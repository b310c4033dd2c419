#pragma once

#include <cstdint>

namespace quillet::dictation {

// Speech this recent counts as speaking at a wake check.
inline constexpr std::uint64_t WAKE_SPEECH_AGE_MS = 150;
inline constexpr int WAKE_CHECKS = 2;

// Ends hibernation when speech is recent at two checks in a row, so that one stray
// detection does not reopen the connection.
class WakeDetector {
  public:
    // One check with the age of the last speech; true when hibernation should end.
    [[nodiscard]] bool check(std::uint64_t speech_age_ms) {
        if (speech_age_ms > WAKE_SPEECH_AGE_MS) {
            m_consecutive = 0;
            return false;
        }
        return ++m_consecutive >= WAKE_CHECKS;
    }

  private:
    int m_consecutive = 0;
};

// now − then in milliseconds, 0 when `then` lies in the future.
[[nodiscard]] constexpr std::uint64_t age_ms(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

}  // namespace quillet::dictation
