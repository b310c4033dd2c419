#pragma once

#include <string_view>

#include "dictation/dictation_context.h"

namespace quillet::dictation {

// Starts a dictation session: settings, indicator, microphone, then the session's tasks.
// Main thread. Every failure becomes a notice in the indicator.
void start_dictation(DictationContext& context);

// Takes the running session out of the slot and stops it; logs `log_text` when there was one.
// Tells whether a session was running.
bool stop_running_session(DictationState& state, std::string_view log_text);

// For sign-out: "받아쓰기 중단(외부 요청)".
bool stop_dictation(DictationState& state);

}  // namespace quillet::dictation
