#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio_chunk.h"

namespace quillet::stt {

// 100 ms of 16 kHz 16-bit mono: an audio frame leaves as soon as this much is buffered.
inline constexpr std::size_t AUDIO_FRAME_BYTES = 3200;
inline constexpr std::size_t REPLAY_BUFFER_BYTES = 6400;
// 300 ms of silence sent before the end-of-audio marker.
inline constexpr std::size_t END_PADDING_BYTES = 9600;

using PcmBytes = std::vector<std::uint8_t>;

// Appends the samples as signed 16-bit little-endian bytes.
void append_pcm(PcmBytes& out, const audio::AudioChunk& chunk);

// Gathers live audio into frames. A frame ends on a chunk boundary once it holds at least
// AUDIO_FRAME_BYTES, so it can be longer; the buffer is handed over whole, not copied.
class PcmFramer {
  public:
    PcmFramer();

    // The finished frame, if this chunk completed one.
    [[nodiscard]] std::optional<PcmBytes> append(const audio::AudioChunk& chunk);
    // Whatever is buffered (possibly nothing), leaving the framer empty.
    [[nodiscard]] PcmBytes take_remainder();
    // Gives a sent frame's storage back, so a steady stream allocates nothing.
    void recycle(PcmBytes&& sent);

    [[nodiscard]] std::size_t buffered_bytes() const { return m_buffer.size(); }

  private:
    [[nodiscard]] PcmBytes fresh_buffer();

    PcmBytes m_spare;  // before m_buffer: the constructor builds m_buffer from it
    PcmBytes m_buffer;
};

// The frames that replay audio kept while no connection was open: built in a buffer of
// REPLAY_BUFFER_BYTES, cut after the chunk that brings it to AUDIO_FRAME_BYTES or more,
// and the rest (when there is any) as a last frame.
[[nodiscard]] std::vector<PcmBytes> replay_frames(std::span<const audio::AudioChunk> chunks);

// END_PADDING_BYTES zero bytes.
[[nodiscard]] std::span<const std::uint8_t> end_padding();

}  // namespace quillet::stt
