#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillet::audio {

// Linear-interpolation converter from the device rate to 16 kHz, carrying its state from
// one buffer to the next so that chunks join without gaps: the joined output is the same
// however the input is split.
class Resampler {
  public:
    explicit Resampler(std::uint32_t input_rate);

    // How many samples `process` will append for the next `input_samples` samples.
    [[nodiscard]] std::size_t output_count(std::size_t input_samples) const;

    // Feeds mono samples and appends the outputs they complete.
    void process(std::span<const float> input, std::vector<std::int16_t>& output);

  private:
    // The position is counted in exact ticks (1/16000 of an input sample) rather than as a
    // fraction, so rounding can never depend on where the buffers were cut.
    static constexpr std::uint64_t TICKS_PER_SAMPLE = 16000;

    std::uint64_t m_step;
    std::uint64_t m_position = 0;
    std::array<float, 2> m_pending{};
    std::size_t m_pending_count = 0;
};

// One interpolated sample as sent: clamped to ±1 (NaN counts as silence), scaled to
// ±32767 and truncated toward zero.
[[nodiscard]] std::int16_t to_pcm16(float value);

// The interpolation between two neighbours at `ticks`/16000 of the way.
[[nodiscard]] float interpolate(float before, float after, std::uint64_t ticks);

}  // namespace quillet::audio
