#pragma once

#include <atomic>
#include <cstdint>

namespace quillet {

// Wall-clock milliseconds since the Unix epoch of the last speech heard or recognised.
// Relaxed loads and stores only: a racing writer just replaces one recent time by another.
inline std::atomic<std::uint64_t> LAST_SPEECH_MS{0};

// True while the silence monitor wants the speech-to-text connection folded.
inline std::atomic<bool> HIBERNATE_REQUESTED{false};

}  // namespace quillet
