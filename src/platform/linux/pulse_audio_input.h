#pragma once

#include <chrono>
#include <memory>

#include "platform/audio_input.h"

namespace quillet::platform::linux_desktop {

// How long to wait for any one answer of the sound server before giving up, so that a
// server that accepts the connection but never answers cannot hang the caller.
inline constexpr std::chrono::milliseconds PULSE_REPLY_TIMEOUT{5000};

// The default source of the PulseAudio server (or PipeWire's PulseAudio service), captured
// in its own sample desc through a threaded main loop. Never starts a server of its own.
[[nodiscard]] std::unique_ptr<AudioInput> create_pulse_audio_input(
    std::chrono::milliseconds reply_timeout = PULSE_REPLY_TIMEOUT);

}  // namespace quillet::platform::linux_desktop
