/*
 * Raw device bytes become mono 16-bit chunks and level measurements here. `on_data` completes a
 * frame left over from the previous buffer, sends the whole frames through decoding, measuring,
 * down-mixing and resampling, and keeps the trailing bytes for the next call. The partial frame,
 * the resampler's position, the held chunk and the gathered level block all carry over, so buffers
 * must arrive in stream order. `on_data` changes that state under the mutex, and records levels
 * and sends only after releasing it.
 */
#include "audio/capture_callback.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "audio/level_detector.h"
#include "core/clock.h"
#include "logging/log.h"

namespace quillet::audio {

namespace {

// Samples converted per round on the stack, so the callback needs no scratch allocation.
constexpr std::size_t BLOCK_SAMPLES = 1024;
// `convert_frames` fits BLOCK_SAMPLES / channels frames in a round; a result of 0 would leave its
// loop running forever. At 64 channels it is 16.
static_assert(BLOCK_SAMPLES >= MAX_CHANNELS);

// Anything but Int16 counts as float here and in `convert`; a new encoding has to be added to
// both.
std::size_t sample_bytes(SampleEncoding encoding) {
    return encoding == SampleEncoding::Int16 ? sizeof(std::int16_t) : sizeof(float);
}

struct Float32Samples {
    static constexpr std::size_t BYTES = sizeof(float);
    static float decode(const std::byte* data) {
        float sample;
        std::memcpy(&sample, data, sizeof sample);
        // A broken device's NaN or infinity would poison the noise floor for the process.
        return std::isfinite(sample) ? sample : 0.0f;
    }
};

struct Int16Samples {
    static constexpr std::size_t BYTES = sizeof(std::int16_t);
    static float decode(const std::byte* data) {
        std::int16_t sample;
        std::memcpy(&sample, data, sizeof sample);
        // 32767 maps to exactly 1.0; -32768 lands just below -1.0, which `to_pcm16` clamps later.
        return static_cast<float>(sample) / 32767.0f;
    }
};

}  // namespace

std::string first_buffer_log_text(std::size_t samples, std::uint32_t channels,
                                  std::uint32_t sample_rate) {
    const std::size_t frames = samples / std::max<std::uint32_t>(channels, 1);
    const double ms = static_cast<double>(frames) * 1000.0 /
                      static_cast<double>(std::max<std::uint32_t>(sample_rate, 1));
    char text[128];
    std::snprintf(text, sizeof text, "마이크 버퍼: %zu프레임 @ %uHz·%uch (≈%.1fms)", frames,
                  sample_rate, channels, ms);
    return text;
}

// Members initialise in the header's order, so the clamped channel count exists before the frame
// size, and that before the buffer it sizes. `m_format` keeps the unclamped count for the log.
CaptureCallback::CaptureCallback(CaptureFormat format, UnboundedSender<AudioChunk> audio_queue,
                                 CaptureLevels& levels, SpeechState& speech,
                                 std::size_t chunk_samples)
    : m_format(format),
      m_channels(std::clamp<std::uint32_t>(format.channels, 1, MAX_CHANNELS)),
      m_sample_bytes(sample_bytes(format.encoding)),
      m_frame_bytes(m_sample_bytes * m_channels),
      m_resampler(format.sample_rate),
      m_partial_frame(m_frame_bytes),
      m_chunk_samples(chunk_samples),
      m_level_blocks(level_block_samples(m_channels, format.sample_rate)),
      m_audio_queue(std::move(audio_queue)),
      m_levels(levels),
      m_speech(speech) {}

// Runs before the members go, so the tail is queued while this sender still holds the channel
// open. No `on_data` may be running, as the lock is not taken.
CaptureCallback::~CaptureCallback() {
    // The device has stopped: the held tail of the speech still goes to the session.
    if (!m_pending.empty())
        (void)m_audio_queue.send(std::move(m_pending));
}

void CaptureCallback::log_first_buffer(std::size_t samples) const {
    log_line(first_buffer_log_text(samples, m_format.channels, m_format.sample_rate));
}

// One pass each for decoding, measuring, down-mixing and interpolating, block by block.
template <typename Format>
void CaptureCallback::convert_frames(const std::byte* data, std::size_t frames,
                                     LevelMeasure& measure, AudioChunk& chunk) {
    std::array<float, BLOCK_SAMPLES> samples;
    std::array<float, BLOCK_SAMPLES> mono;
    // Rounded down so that a round never splits a frame: 3 channels give 341 frames, 1023 samples.
    const std::size_t block_frames = BLOCK_SAMPLES / m_channels;
    while (frames > 0) {
        const std::size_t count = std::min(frames, block_frames);
        const std::size_t total = count * m_channels;
        for (std::size_t i = 0; i < total; ++i)
            samples[i] = Format::decode(data + i * Format::BYTES);
        data += total * Format::BYTES;
        // Measured before down-mixing, so channels of opposite sign cannot cancel out and the
        // sample count stays interleaved, as `level_block_samples` and `buffer_ms` expect.
        measure.add(std::span<const float>(samples.data(), total));

        // Means are taken in double: huge float samples cannot overflow to infinity.
        const float* downmixed = samples.data();
        if (m_channels == 2) {
            for (std::size_t frame = 0; frame < count; ++frame) {
                const double sum = static_cast<double>(samples[2 * frame]) + samples[2 * frame + 1];
                mono[frame] = static_cast<float>(sum * 0.5);
            }
            downmixed = mono.data();
        } else if (m_channels > 2) {
            for (std::size_t frame = 0; frame < count; ++frame) {
                double sum = 0.0;
                for (std::uint32_t channel = 0; channel < m_channels; ++channel)
                    sum += samples[frame * m_channels + channel];
                mono[frame] = static_cast<float>(sum / m_channels);
            }
            downmixed = mono.data();
        }
        m_resampler.process(std::span<const float>(downmixed, count), chunk);
        frames -= count;
    }
}

void CaptureCallback::convert(const std::byte* data, std::size_t frames, LevelMeasure& measure,
                              AudioChunk& chunk) {
    if (m_format.encoding == SampleEncoding::Int16)
        convert_frames<Int16Samples>(data, frames, measure, chunk);
    else
        convert_frames<Float32Samples>(data, frames, measure, chunk);
}

void CaptureCallback::on_data(std::span<const std::byte> bytes) {
    if (!m_first_buffer_seen.exchange(true, std::memory_order_relaxed))
        log_first_buffer(bytes.size() / m_sample_bytes);

    LevelMeasure measure;
    std::optional<LevelMeasure> block;
    AudioChunk chunk;
    bool ready = false;
    {
        std::lock_guard lock(m_mutex);
        bool partial_completed = false;
        // With 8-byte frames, 3 bytes held and 100 arriving, 5 complete the frame; the other 95
        // hold 11 whole frames and 7 bytes to keep. A buffer too short to complete it is used up
        // here, so nothing below overwrites the held bytes.
        if (m_partial_bytes > 0 && !bytes.empty()) {
            const std::size_t taken = std::min(m_frame_bytes - m_partial_bytes, bytes.size());
            std::memcpy(m_partial_frame.data() + m_partial_bytes, bytes.data(), taken);
            m_partial_bytes += taken;
            bytes = bytes.subspan(taken);
            partial_completed = m_partial_bytes == m_frame_bytes;
        }
        const std::size_t whole_frames = bytes.size() / m_frame_bytes;
        const std::size_t frames = whole_frames + (partial_completed ? 1 : 0);

        // Asked before any conversion, since `process` moves the position this count starts from.
        const std::size_t outputs = m_resampler.output_count(frames);
        // Held output is continued in place; a new chunk gets room for a whole batch at once.
        chunk = std::move(m_pending);
        if (outputs > 0)
            chunk.reserve(std::max(chunk.size() + outputs, m_chunk_samples));
        // The completed frame is older than the rest of the buffer and has to reach the resampler
        // first.
        if (partial_completed) {
            convert(m_partial_frame.data(), 1, measure, chunk);
            m_partial_bytes = 0;
        }
        convert(bytes.data(), whole_frames, measure, chunk);

        const std::span<const std::byte> rest = bytes.subspan(whole_frames * m_frame_bytes);
        if (!rest.empty()) {
            std::memcpy(m_partial_frame.data(), rest.data(), rest.size());
            m_partial_bytes = rest.size();
        }
        // With `m_chunk_samples` at 0 the size test passes even without output; the first test
        // keeps an empty chunk off the queue.
        ready = !chunk.empty() && chunk.size() >= m_chunk_samples;
        if (!ready)
            m_pending = std::move(chunk);
        block = m_level_blocks.add(measure);
    }

    if (block)
        record_level(m_levels, m_speech, *block, m_channels, m_format.sample_rate,
                     clock::wall_ms());

    // A closed queue means the session is gone; the chunk is simply dropped.
    if (ready)
        (void)m_audio_queue.send(std::move(chunk));
}

}  // namespace quillet::audio
