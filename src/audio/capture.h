#pragma once

#include <memory>

#include "audio/audio_chunk.h"
#include "audio/level_detector.h"
#include "core/channel.h"
#include "core/error.h"
#include "platform/audio_input.h"

namespace quillet::audio {

class CaptureCallback;

// A running microphone stream with its callback state. Releasing it stops the device
// first and then drops the callback state, which closes `audio_queue`.
class CaptureStream {
  public:
    CaptureStream(std::unique_ptr<CaptureCallback> callback,
                  std::unique_ptr<platform::InputStream> stream);
    CaptureStream(CaptureStream&& other) noexcept;
    CaptureStream& operator=(CaptureStream&& other) noexcept;
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;
    ~CaptureStream();

  private:
    void release();

    std::unique_ptr<CaptureCallback> m_callback;
    std::unique_ptr<platform::InputStream> m_stream;
};

// Opens and starts the default microphone; its 16 kHz mono chunks go to `audio_queue`, its
// measurements to `levels` and `speech`, which outlive the stream.
// Errors: "no default input device", "failed to get default input config",
// "unsupported sample format: {format}", the sound system's own stream error, "failed to
// start stream" (each with its cause below it).
[[nodiscard]] ErrorOr<CaptureStream> open_capture(platform::AudioInput& input,
                                                  UnboundedSender<AudioChunk> audio_queue,
                                                  CaptureLevels& levels, SpeechState& speech);

}  // namespace quillet::audio
