#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
    [[nodiscard]] float rms() const;
};

[[nodiscard]] float next_noise_floor(float noise_floor, float rms);
[[nodiscard]] float speech_threshold(float noise_floor);
// Duration of a buffer of interleaved samples, rounded up, at least 1 ms.
[[nodiscard]] std::uint32_t buffer_ms(std::size_t samples, std::uint32_t channels,
                                      std::uint32_t sample_rate);
[[nodiscard]] std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b);

// Applies one buffer to `levels`, and sets the last speech time to `now_ms` once the voiced
// buffers add up to 40 ms.
void record_level(CaptureLevels& levels, SpeechState& speech, const LevelMeasure& measure,
                  std::uint32_t channels, std::uint32_t sample_rate, std::uint64_t now_ms);

}  // namespace quillet::audio
