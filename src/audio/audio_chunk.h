#pragma once

#include <cstdint>
#include <vector>

namespace quillet::audio {

// The one format the speech-to-text side sends.
inline constexpr std::uint32_t OUTPUT_SAMPLE_RATE = 16000;

// Signed 16-bit mono samples at OUTPUT_SAMPLE_RATE; one per device buffer that produced output.
using AudioChunk = std::vector<std::int16_t>;

}  // namespace quillet::audio
