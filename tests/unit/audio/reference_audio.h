#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "audio/resampler.h"

namespace quillet::audio::testing {

// The whole input at once: output j sits at j × rate / 16000 input samples and needs the
// sample after it.
inline std::vector<std::int16_t> reference_resample(const std::vector<float>& input,
                                                    std::uint32_t rate) {
    std::vector<std::int16_t> output;
    for (std::uint64_t j = 0;; ++j) {
        const std::uint64_t ticks = j * rate;
        const std::uint64_t index = ticks / 16000;
        if (index + 1 >= input.size())
            break;
        output.push_back(to_pcm16(interpolate(input[index], input[index + 1], ticks % 16000)));
    }
    return output;
}

// Interleaved frames to mono, one mean per whole frame.
inline std::vector<float> reference_downmix(const std::vector<float>& interleaved,
                                            std::size_t channels) {
    std::vector<float> mono;
    for (std::size_t start = 0; start + channels <= interleaved.size(); start += channels) {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c)
            sum += interleaved[start + c];
        mono.push_back(static_cast<float>(sum / static_cast<double>(channels)));
    }
    return mono;
}

// Cut points of `total` items into random pieces, empty pieces included.
inline std::vector<std::size_t> random_pieces(std::size_t total, std::size_t largest,
                                              std::mt19937& random) {
    std::vector<std::size_t> pieces;
    std::uniform_int_distribution<std::size_t> size(0, largest);
    std::size_t done = 0;
    while (done < total) {
        const std::size_t piece = std::min(size(random), total - done);
        pieces.push_back(piece);
        done += piece;
    }
    return pieces;
}

template <typename T>
std::vector<std::byte> as_bytes(const std::vector<T>& samples) {
    std::vector<std::byte> bytes(samples.size() * sizeof(T));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

}  // namespace quillet::audio::testing
