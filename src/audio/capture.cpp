/*
 * Opens the default microphone and ties the device stream to the callback that receives its
 * buffers. open_capture checks the device's configuration, builds the callback, builds a stream
 * that points at it and starts it; the returned CaptureStream owns both. Throughout, the stream
 * must go before the callback, because the device may call into it until then.
 */
#include "audio/capture.h"

#include <cstdio>
#include <string>
#include <utility>

#include "audio/capture_callback.h"

namespace quillet::audio {

CaptureStream::CaptureStream(std::unique_ptr<CaptureCallback> callback,
                             std::unique_ptr<platform::InputStream> stream)
    : m_callback(std::move(callback)), m_stream(std::move(stream)) {}

// Leaves the other object with null pointers, so its destructor releases nothing.
CaptureStream::CaptureStream(CaptureStream&& other) noexcept
    : m_callback(std::move(other.m_callback)), m_stream(std::move(other.m_stream)) {}

CaptureStream& CaptureStream::operator=(CaptureStream&& other) noexcept {
    if (this != &other) {
        // Assigning the members straight away would free the old callback while the old stream
        // could still be calling it.
        release();
        m_callback = std::move(other.m_callback);
        m_stream = std::move(other.m_stream);
    }
    return *this;
}

CaptureStream::~CaptureStream() {
    release();
}

void CaptureStream::release() {
    // The device may still be inside the callback until its stream is gone.
    m_stream.reset();
    m_callback.reset();
}

ErrorOr<CaptureStream> open_capture(platform::AudioInput& input,
                                    UnboundedSender<AudioChunk> audio_queue, CaptureLevels& levels,
                                    SpeechState& speech) {
    auto device = input.default_input_device();
    if (device.is_error())
        return Error("no default input device", device.release_error());

    auto config = input.default_input_config(device.value());
    if (config.is_error())
        return Error("failed to get default input config", config.release_error());
    // Refused before anything is built, so the callback gets a nonzero rate and 1 to MAX_CHANNELS
    // channels.
    if (config->sample_rate == 0 || config->channels == 0 || config->channels > MAX_CHANNELS) {
        return Error("failed to get default input config",
                     "invalid configuration: " + std::to_string(config->sample_rate) + " Hz, " +
                         std::to_string(config->channels) + " channels");
    }

    SampleEncoding encoding;
    switch (config->format) {
        case platform::SampleFormat::Float32:
            encoding = SampleEncoding::Float32;
            break;
        case platform::SampleFormat::Int16:
            encoding = SampleEncoding::Int16;
            break;
        // Other formats stop here, as the callback is given only the two encodings above.
        default:
            return Error("unsupported sample format: " + config->format_name);
    }

    auto callback = std::make_unique<CaptureCallback>(
        CaptureFormat{config->sample_rate, config->channels, encoding}, std::move(audio_queue),
        levels, speech, SESSION_CHUNK_SAMPLES);
    // The stream's closure holds a raw pointer to the callback. The object is on the heap, so its
    // address stays the same when the unique_ptr, or later the CaptureStream, is moved.
    auto stream = input.build_input_stream(
        device.value(), config.value(),
        [state = callback.get()](std::span<const std::byte> bytes) { state->on_data(bytes); },
        [](std::string_view error) {
            // A string_view need not end in a null character, so its length is passed as the
            // precision.
            std::fprintf(stderr, "audio stream error: %.*s\n", static_cast<int>(error.size()),
                         error.data());
        });
    if (stream.is_error())
        return stream.release_error();

    auto built = stream.release_value();
    // If starting fails, `built` is destroyed before `callback`, since locals go in reverse order
    // of declaration; this keeps the same order as release().
    if (auto started = built->play(); started.is_error())
        return Error("failed to start stream", started.release_error());
    return CaptureStream(std::move(callback), std::move(built));
}

}  // namespace quillet::audio
