/*
 * Peak and energy of captured audio decide here whether someone is speaking. Measures are gathered
 * into blocks; `record_level` then publishes a block's peak, moves the noise floor and holds the
 * RMS against a threshold derived from that floor. Voiced blocks in a row add up until the last
 * speech time is set. The floor is loaded and stored in separate steps, so one caller at a time
 * has to record.
 */
#include "audio/level_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/speech_state.h"

namespace quillet::audio {

float LevelMeasure::rms() const {
    if (samples == 0)
        return 0.0f;
    return static_cast<float>(std::sqrt(sum_squares / static_cast<double>(samples)));
}

void LevelMeasure::add(std::span<const float> block) {
    constexpr std::size_t LANES = 4;
    // Lane 0 starts from the earlier peak and sum, so the block adds to what is already measured.
    std::array<float, LANES> peaks{peak, 0.0f, 0.0f, 0.0f};
    std::array<double, LANES> sums{sum_squares, 0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (; i + LANES <= block.size(); i += LANES) {
        for (std::size_t lane = 0; lane < LANES; ++lane) {
            const float sample = block[i + lane];
            peaks[lane] = std::max(peaks[lane], std::fabs(sample));
            sums[lane] += static_cast<double>(sample) * sample;
        }
    }
    for (; i < block.size(); ++i) {
        peaks[0] = std::max(peaks[0], std::fabs(block[i]));
        sums[0] += static_cast<double>(block[i]) * block[i];
    }
    peak = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
    sum_squares = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    samples += block.size();
}

void LevelMeasure::add(const LevelMeasure& other) {
    peak = std::max(peak, other.peak);
    sum_squares += other.sum_squares;
    samples += other.samples;
}

std::size_t level_block_samples(std::uint32_t channels, std::uint32_t sample_rate) {
    // Rounded up in 64 bits: 11025 Hz gives 111 frames, not 110.
    const std::uint64_t frames =
        (static_cast<std::uint64_t>(sample_rate) * LEVEL_BLOCK_MS + 999) / 1000;
    return static_cast<std::size_t>(std::max<std::uint64_t>(frames, 1) *
                                    std::max<std::uint32_t>(channels, 1));
}

std::optional<LevelMeasure> LevelBlocks::add(const LevelMeasure& buffer) {
    if (buffer.samples == 0)
        return m_gathered.samples == 0 ? std::optional<LevelMeasure>(buffer) : std::nullopt;
    m_gathered.add(buffer);
    if (m_gathered.samples < m_block_samples)
        return std::nullopt;
    // The whole gathered block is handed out, overshoot included: at 48 kHz stereo, 960 samples
    // are needed and three buffers of 384 leave as 1152.
    return std::exchange(m_gathered, LevelMeasure{});
}

float next_noise_floor(float noise_floor, float rms) {
    if (noise_floor <= 0.0f)
        return std::max(rms, NOISE_FLOOR_MIN);
    // From a floor of 0.01, an RMS of 0.002 lowers it to 0.008 at once, while 0.11 lifts it only
    // to 0.0102.
    const float factor = rms < noise_floor ? NOISE_FLOOR_FALL : NOISE_FLOOR_RISE;
    return std::max(noise_floor + (rms - noise_floor) * factor, NOISE_FLOOR_MIN);
}

float speech_threshold(float noise_floor) {
    // Floors of 0.0001, 0.005 and 0.02 give 0.0056, 0.04 and 0.08.
    return std::clamp(THRESHOLD_FACTOR * noise_floor, THRESHOLD_MIN, THRESHOLD_MAX);
}

std::uint32_t buffer_ms(std::size_t samples, std::uint32_t channels, std::uint32_t sample_rate) {
    const std::uint64_t frames = samples / std::max<std::uint32_t>(channels, 1);
    const std::uint64_t rate = std::max<std::uint32_t>(sample_rate, 1);
    const std::uint64_t ms = (frames * 1000 + rate - 1) / rate;
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(ms, 1, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

void record_level(CaptureLevels& levels, SpeechState& speech, const LevelMeasure& measure,
                  std::uint32_t channels, std::uint32_t sample_rate, std::uint64_t now_ms) {
    // An empty block clears the meter but leaves floor and voiced time alone.
    if (measure.samples == 0) {
        levels.peak_level.store(0.0f, std::memory_order_relaxed);
        return;
    }
    levels.peak_level.store(measure.peak, std::memory_order_relaxed);

    const float rms = measure.rms();
    const float noise_floor =
        next_noise_floor(levels.noise_floor.load(std::memory_order_relaxed), rms);
    levels.noise_floor.store(noise_floor, std::memory_order_relaxed);

    // The floor already includes this block, so a first-ever block, being its own floor, counts as
    // voiced only from 0.08 up. One quiet block ends the run.
    if (rms < speech_threshold(noise_floor)) {
        levels.voiced_ms.store(0, std::memory_order_relaxed);
        return;
    }
    const std::uint32_t ms = buffer_ms(measure.samples, channels, sample_rate);
    // `fetch_add` returns the old total: with 10 ms blocks, the fourth in a row sees 30 + 10 and
    // sets the time.
    const std::uint32_t before = levels.voiced_ms.fetch_add(ms, std::memory_order_relaxed);
    if (saturating_add(before, ms) >= VOICED_MS_NEEDED)
        speech.last_speech_ms.store(now_ms, std::memory_order_relaxed);
}

}  // namespace quillet::audio
