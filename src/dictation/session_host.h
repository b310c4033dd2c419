#pragma once

#include <functional>
#include <string>

#include "core/runtime.h"
#include "dictation/session_error_notice.h"
#include "platform/audio_input.h"
#include "platform/keyboard.h"
#include "platform/shell.h"
#include "platform/workspace.h"

namespace quillet::dictation {

// What a dictation session needs from the running application.
struct SessionHost {
    platform::Shell& shell;
    Runtime& runtime;
    platform::AudioInput& audio_input;
    platform::Keyboard& keyboard;
    platform::Workspace* workspace = nullptr;
    // Shows the indicator window, creating it on first use; main thread. False when the
    // window cannot be had.
    std::function<bool()> ensure_overlay_window;
    // Logs, stores and announces a notice in the indicator; any thread.
    std::function<void(std::string text, NoticeAction action)> show_notice;
    // Told on the main thread when a session has ended and hidden the indicator.
    std::function<void()> overlay_hidden;
};

}  // namespace quillet::dictation
