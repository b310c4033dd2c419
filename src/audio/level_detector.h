#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/speech_state.h"

namespace quillet::audio {

// The capture callback's measurements, relaxed atomics without a lock. Owned with the
// dictation state, so they last across sessions.
struct CaptureLevels {
    // Largest absolute sample of the last buffer, for the overlay's level meter.
    std::atomic<float> peak_level{0.0f};
    // Running background level; kept across sessions.
    std::atomic<float> noise_floor{0.0f};
    // Consecutive milliseconds of voiced buffers.
    std::atomic<std::uint32_t> voiced_ms{0};
};

// The floor follows a drop in level quickly and a rise slowly.
inline constexpr float NOISE_FLOOR_FALL = 0.25f;
inline constexpr float NOISE_FLOOR_RISE = 0.002f;
// The lowest floor a measurement leaves: 0 means "not measured yet", and digital silence (a
// muted or gated microphone) must not read as that, or the next buffer — speech — would become
// the floor and never count as speech. Far below every threshold (-120 dBFS).
inline constexpr float NOISE_FLOOR_MIN = 1e-6f;
inline constexpr float THRESHOLD_FACTOR = 8.0f;
inline constexpr float THRESHOLD_MIN = 0.0056f;
inline constexpr float THRESHOLD_MAX = 0.08f;
inline constexpr std::uint32_t VOICED_MS_NEEDED = 40;

// Peak and energy of one buffer, all channels together.
struct LevelMeasure {
    float peak = 0.0f;
    double sum_squares = 0.0;
    std::size_t samples = 0;

    void add(float sample) {
        const float magnitude = sample < 0.0f ? -sample : sample;
        if (magnitude > peak)
            peak = magnitude;
        sum_squares += static_cast<double>(sample) * sample;
        ++samples;
    }
    // The same for a whole block, in independent lanes so the loop is not one long chain.
    void add(std::span<const float> block);
    // Takes in another measure, as if its samples had come after these.
    void add(const LevelMeasure& other);
    [[nodiscard]] float rms() const;
};

// The detector's rates are per measured buffer and were chosen for buffers of about 10 ms.
// Sound servers hand over far shorter ones (a fraction of a millisecond to a few), in which the
// quiet between two pitch pulses of a voice reads as silence and restarts the voiced time, and
// the floor rises many times faster: speech would seldom count. Shorter buffers are therefore
// measured together, in blocks of at least this length; longer ones stay blocks of their own.
inline constexpr std::uint32_t LEVEL_BLOCK_MS = 10;

// Interleaved samples of LEVEL_BLOCK_MS at this format, at least one frame.
[[nodiscard]] std::size_t level_block_samples(std::uint32_t channels, std::uint32_t sample_rate);

// Gathers the measures of consecutive buffers into blocks of at least `block_samples`.
class LevelBlocks {
  public:
    explicit LevelBlocks(std::size_t block_samples) : m_block_samples(block_samples) {}

    // One buffer's measure in; the block to record once it is long enough. A buffer without
    // samples gives an empty block when nothing is gathered (the peak reads 0 then), and
    // nothing while a block is under way.
    [[nodiscard]] std::optional<LevelMeasure> add(const LevelMeasure& buffer);

  private:
    std::size_t m_block_samples;
    LevelMeasure m_gathered;
};

[[nodiscard]] float next_noise_floor(float noise_floor, float rms);
[[nodiscard]] float speech_threshold(float noise_floor);
// Duration of a buffer of interleaved samples, rounded up, at least 1 ms.
[[nodiscard]] std::uint32_t buffer_ms(std::size_t samples, std::uint32_t channels,
                                      std::uint32_t sample_rate);
[[nodiscard]] std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b);

// Applies one measured block to `levels`, and sets the last speech time to `now_ms` once the
// voiced blocks add up to 40 ms.
void record_level(CaptureLevels& levels, SpeechState& speech, const LevelMeasure& measure,
                  std::uint32_t channels, std::uint32_t sample_rate, std::uint64_t now_ms);

}  // namespace quillet::audio
