#include "audio/resampler.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "audio/audio_chunk.h"

namespace quillet::audio {

static_assert(OUTPUT_SAMPLE_RATE == 16000, "ticks are sixteen-thousandths of an input sample");

std::int16_t to_pcm16(float value) {
    if (std::isnan(value))
        value = 0.0f;
    value = std::clamp(value, -1.0f, 1.0f);
    // Done in double so that the product is exact before truncation.
    return static_cast<std::int16_t>(static_cast<double>(value) * 32767.0);
}

float interpolate(float before, float after, std::uint64_t ticks) {
    const auto fraction = static_cast<float>(static_cast<double>(ticks) / 16000.0);
    return (1.0f - fraction) * before + fraction * after;
}

Resampler::Resampler(std::uint32_t input_rate) : m_step(std::max<std::uint32_t>(input_rate, 1)) {}

std::size_t Resampler::output_count(std::size_t input_samples) const {
    const std::size_t total = m_pending_count + input_samples;
    if (total == 0)
        return 0;
    const std::uint64_t limit = static_cast<std::uint64_t>(total - 1) * TICKS_PER_SAMPLE;
    if (m_position >= limit)
        return 0;
    return static_cast<std::size_t>((limit - m_position + m_step - 1) / m_step);
}

void Resampler::process(std::span<const float> input, std::vector<std::int16_t>& output) {
    const std::size_t total = m_pending_count + input.size();
    if (total == 0)
        return;
    auto at = [&](std::size_t index) {
        return index < m_pending_count ? m_pending[index] : input[index - m_pending_count];
    };

    // Each output needs the sample after its position, so stop one short of the end.
    const std::uint64_t limit = static_cast<std::uint64_t>(total - 1) * TICKS_PER_SAMPLE;
    while (m_position < limit) {
        const auto index = static_cast<std::size_t>(m_position / TICKS_PER_SAMPLE);
        const std::uint64_t ticks = m_position % TICKS_PER_SAMPLE;
        output.push_back(to_pcm16(interpolate(at(index), at(index + 1), ticks)));
        m_position += m_step;
    }

    // Keep one sample before the position; a step longer than the input (fast devices,
    // tiny buffers) may pass beyond every pending sample.
    const std::uint64_t whole = m_position / TICKS_PER_SAMPLE;
    if (whole >= 2) {
        const std::size_t drop =
            static_cast<std::size_t>(std::min<std::uint64_t>(whole - 1, total));
        std::array<float, 2> kept{};
        const std::size_t kept_count = total - drop;
        // The loop above left the position at or past the last sample, so at most two remain.
        assert(kept_count <= kept.size());
        for (std::size_t i = 0; i < kept_count; ++i)
            kept[i] = at(drop + i);
        m_pending = kept;
        m_pending_count = kept_count;
        m_position -= static_cast<std::uint64_t>(drop) * TICKS_PER_SAMPLE;
    } else {
        for (std::size_t i = m_pending_count; i < total; ++i)
            m_pending[i] = input[i - m_pending_count];
        m_pending_count = total;
    }
}

}  // namespace quillet::audio
