#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "audio/audio_chunk.h"

namespace quillet::dictation {

// 1.5 s of 16 kHz audio: what a hibernating session keeps for the reconnection.
inline constexpr std::size_t PREROLL_MAX_SAMPLES = 24'000;

// The most recent audio, whole chunks only, at most `max_samples` samples.
class PrerollBuffer {
  public:
    explicit PrerollBuffer(std::size_t max_samples = PREROLL_MAX_SAMPLES)
        : m_max_samples(max_samples) {}

    // Appends the chunk, then drops the oldest chunks while the total is over the limit.
    void push(audio::AudioChunk chunk);
    // Everything kept, oldest first; the buffer is empty afterwards.
    [[nodiscard]] std::vector<audio::AudioChunk> take();

    [[nodiscard]] std::size_t total_samples() const { return m_total; }
    [[nodiscard]] bool empty() const { return m_chunks.empty(); }

  private:
    std::size_t m_max_samples;
    std::deque<audio::AudioChunk> m_chunks;
    std::size_t m_total = 0;
};

}  // namespace quillet::dictation
