#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/level_detector.h"
#include "audio/resampler.h"
#include "core/channel.h"

namespace quillet::audio {

// What the session takes at once: 100 ms, the size of the frames it sends. Fewer, larger chunks
// wake the session ten times a second instead of at every device buffer.
inline constexpr std::size_t SESSION_CHUNK_SAMPLES = OUTPUT_SAMPLE_RATE / 10;

// Sample encodings the capture understands, in the machine's own byte order.
enum class SampleEncoding { Float32, Int16 };

// More than any sound system offers; open_capture refuses configurations beyond it.
inline constexpr std::uint32_t MAX_CHANNELS = 64;

struct CaptureFormat {
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    SampleEncoding encoding = SampleEncoding::Float32;
};

// Turns the device's interleaved buffers into 16 kHz mono chunks on `audio_queue` and feeds
// the level and voice detector with blocks of at least 10 ms (LevelBlocks). Runs on the audio
// thread: it never waits on another thread and allocates nothing but the chunk it sends (and
// its one queue node).
// Output is held until a chunk has at least `chunk_samples` (0: every buffer's output is sent
// at once); what is held when the callback goes is sent then.
class CaptureCallback {
  public:
    // `levels` and `speech` outlive the callback.
    CaptureCallback(CaptureFormat format, UnboundedSender<AudioChunk> audio_queue,
                    CaptureLevels& levels, SpeechState& speech, std::size_t chunk_samples = 0);
    ~CaptureCallback();
    CaptureCallback(const CaptureCallback&) = delete;
    CaptureCallback& operator=(const CaptureCallback&) = delete;

    // One device buffer of any length. Bytes that end inside a frame are kept and completed
    // by the next buffer, so the channels never slip and no partial frame is mixed.
    void on_data(std::span<const std::byte> bytes);

  private:
    void log_first_buffer(std::size_t samples) const;
    template <typename Format>
    void convert_frames(const std::byte* data, std::size_t frames, LevelMeasure& measure,
                        AudioChunk& chunk);
    void convert(const std::byte* data, std::size_t frames, LevelMeasure& measure,
                 AudioChunk& chunk);

    const CaptureFormat m_format;
    const std::uint32_t m_channels;  // 1 … MAX_CHANNELS, for the arithmetic
    const std::size_t m_sample_bytes;
    const std::size_t m_frame_bytes;
    std::atomic<bool> m_first_buffer_seen{false};

    // Only the audio thread takes it; it guards against a backend that changes threads.
    std::mutex m_mutex;
    Resampler m_resampler;
    std::vector<std::byte> m_partial_frame;  // sized once, to one frame
    std::size_t m_partial_bytes = 0;
    const std::size_t m_chunk_samples;
    AudioChunk m_pending;  // output held until it reaches m_chunk_samples
    LevelBlocks m_level_blocks;

    UnboundedSender<AudioChunk> m_audio_queue;
    CaptureLevels& m_levels;
    SpeechState& m_speech;
};

// "마이크 버퍼: 512프레임 @ 48000Hz·2ch (≈10.7ms)"
[[nodiscard]] std::string first_buffer_log_text(std::size_t samples, std::uint32_t channels,
                                                std::uint32_t sample_rate);

}  // namespace quillet::audio
