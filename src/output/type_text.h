#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/error.h"
#include "platform/keyboard.h"

namespace quillet::output {

// Waits between pieces; tests pass their own.
using Sleep = std::function<void(std::chrono::nanoseconds)>;
void sleep_for_real(std::chrono::nanoseconds duration);

// Types the text into the focused window word by word, pausing after each word in
// proportion to its length (0.6 s in all at most). `typing_turn` is held for the whole job
// so that the keystrokes of two jobs never interleave, even jobs of two sessions that
// overlap: every job typing through one keyboard passes the same mutex. A job that ends by
// an exception releases it. Once `typing_fast_forward` is set, the
// rest goes out at once. Opens the keyboard anew for each job; the first error ends the
// job, and the words not yet typed are not typed. Blocks: run it on a thread for blocking
// work.
[[nodiscard]] ErrorOr<void> type_text(std::string_view text,
                                      const std::atomic<bool>& typing_fast_forward,
                                      platform::Keyboard& keyboard, std::mutex& typing_turn,
                                      const Sleep& sleep = sleep_for_real);

// Types the text through an open keyboard, at most Keyboard::MAX_RUN characters per run.
// Bytes that are not UTF-8 go out as U+FFFD. `following` is what the job types afterwards;
// when it directly follows `text` in memory, each run is told all that comes after it.
[[nodiscard]] ErrorOr<void> type_unicode(platform::Keyboard& keyboard, std::string_view text,
                                         std::string_view following = {});

}  // namespace quillet::output
