#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillet::platform {

enum class SampleFormat { Float32, Int16, Other };

// A device's own stream configuration; capture asks for exactly this, no conversion.
struct InputConfig {
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    SampleFormat format = SampleFormat::Other;
    // Short name of the format, as error texts show it ("f32", "i16", "i32", "u8", ...).
    std::string format_name;
};

struct InputDevice {
    std::string name;
};

// Interleaved samples in the stream's format and the machine's byte order. Called on the
// audio system's thread, one call at a time; it must not block.
using InputDataCallback = std::function<void(std::span<const std::byte>)>;
// An error of the running stream, as text.
using InputErrorCallback = std::function<void(std::string_view)>;

// A built input stream. Destroying it stops the device; no callback runs once the
// destructor has returned. Not to be destroyed from inside one of its callbacks.
class InputStream {
  public:
    virtual ~InputStream() = default;
    [[nodiscard]] virtual ErrorOr<void> play() = 0;
};

// The default microphone of the desktop's sound system.
class AudioInput {
  public:
    virtual ~AudioInput() = default;
    [[nodiscard]] virtual ErrorOr<InputDevice> default_input_device() = 0;
    [[nodiscard]] virtual ErrorOr<InputConfig> default_input_config(const InputDevice& device) = 0;
    // Built with exactly `config` and the sound system's default buffering; not yet playing.
    [[nodiscard]] virtual ErrorOr<std::unique_ptr<InputStream>> build_input_stream(
        const InputDevice& device, const InputConfig& config, InputDataCallback on_data,
        InputErrorCallback on_error) = 0;
};

}  // namespace quillet::platform
