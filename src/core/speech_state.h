#pragma once

#include <atomic>
#include <cstdint>

namespace quillet {

// What the capture, the speech-to-text session, its supervisor and the silence monitor
// share about speech. Owned by the dictation state for the whole process. Relaxed loads
// and stores only: a racing writer just replaces one recent value by another.
struct SpeechState {
    // Wall-clock milliseconds since the Unix epoch of the last speech heard or recognised.
    std::atomic<std::uint64_t> last_speech_ms{0};
    // True while the silence monitor wants the speech-to-text connection folded.
    std::atomic<bool> hibernate_requested{false};
};

}  // namespace quillet
