/*
 * Turns samples into bytes and cuts them into frames, with one path for live audio and one for
 * replay. PcmFramer works with two buffers: a finished frame leaves with its storage, the spare
 * takes its place, and recycle refills the spare once the frame is sent.
 */
#include "stt/pcm_frames.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace quillet::stt {

void append_pcm(PcmBytes& out, const audio::AudioChunk& chunk) {
    const std::size_t start = out.size();
    out.resize(start + chunk.size() * 2);
    if constexpr (std::endian::native == std::endian::little) {
        if (!chunk.empty())
            std::memcpy(out.data() + start, chunk.data(), chunk.size() * 2);
    } else {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // Going through unsigned keeps the bit pattern: -2 becomes 0xFFFE and is stored as FE,
            // FF.
            const auto sample = static_cast<std::uint16_t>(chunk[i]);
            out[start + 2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
            out[start + 2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
        }
    }
}

PcmFramer::PcmFramer() : m_buffer(fresh_buffer()) {}

PcmBytes PcmFramer::fresh_buffer() {
    // The spare is used up here; clear keeps its capacity, so reserve allocates only when too
    // little came back.
    PcmBytes buffer = std::exchange(m_spare, {});
    buffer.clear();
    buffer.reserve(AUDIO_FRAME_BYTES);
    return buffer;
}

std::optional<PcmBytes> PcmFramer::append(const audio::AudioChunk& chunk) {
    append_pcm(m_buffer, chunk);
    if (m_buffer.size() < AUDIO_FRAME_BYTES)
        return std::nullopt;
    // With 3000 bytes buffered, a chunk of 200 samples makes 3400, and all of them leave as one
    // frame.
    return std::exchange(m_buffer, fresh_buffer());
}

PcmBytes PcmFramer::take_remainder() {
    return std::exchange(m_buffer, fresh_buffer());
}

void PcmFramer::recycle(PcmBytes&& sent) {
    m_spare = std::move(sent);
}

std::vector<PcmBytes> replay_frames(std::span<const audio::AudioChunk> chunks) {
    std::vector<PcmBytes> frames;
    PcmBytes buffer;
    // At most 3198 bytes wait before an append, so a chunk of up to 1601 samples fits without
    // reallocation.
    buffer.reserve(REPLAY_BUFFER_BYTES);
    for (const auto& chunk : chunks) {
        append_pcm(buffer, chunk);
        if (buffer.size() >= AUDIO_FRAME_BYTES) {
            frames.push_back(std::move(buffer));
            buffer = PcmBytes();
            buffer.reserve(REPLAY_BUFFER_BYTES);
        }
    }
    // The rest goes out short; an empty binary frame would carry nothing.
    if (!buffer.empty())
        frames.push_back(std::move(buffer));
    return frames;
}

std::span<const std::uint8_t> end_padding() {
    static constexpr std::array<std::uint8_t, END_PADDING_BYTES> ZEROS{};
    return ZEROS;
}

}  // namespace quillet::stt
