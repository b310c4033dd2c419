#pragma once

#include <cstdint>
#include <optional>

#include "audio/capture.h"
#include "core/guarded.h"
#include "core/stop_signal.h"
#include "dictation/session_host.h"

namespace quillet::dictation {

// The running session, as the hotkey and sign-out reach it.
struct SessionEntry {
    std::uint64_t id = 0;
    audio::CaptureStream capture;
    StopSender stop;
};

// At most one running session. Emptied as soon as a stop is asked for, so a new session may
// start while the previous one still finishes typing.
inline Guarded<std::optional<SessionEntry>> SESSION_SLOT;

// Starts a dictation session: settings, indicator, microphone, then the session's tasks.
// Main thread. Every failure becomes a notice in the indicator.
void start_dictation(SessionHost& host);

// Takes the running session out of the slot and stops it; logs `log_text` when there was one.
// Tells whether a session was running.
bool stop_running_session(std::string_view log_text);

// For sign-out: "받아쓰기 중단(외부 요청)".
bool stop_dictation();

}  // namespace quillet::dictation
