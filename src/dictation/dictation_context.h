#pragma once

#include <functional>
#include <string>

#include "core/runtime.h"
#include "dictation/dictation_state.h"
#include "dictation/session_error_notice.h"
#include "platform/audio_input.h"
#include "platform/keyboard.h"
#include "platform/selected_text.h"
#include "platform/shell.h"
#include "platform/shortcut_facility.h"
#include "platform/workspace.h"

namespace quillet::dictation {

// What dictation reaches the desktop, the runtime and its own state through. The
// application's context is one of these; tests build one over fakes.
struct DictationContext {
    platform::Shell& shell;
    Runtime& runtime;
    platform::ShortcutFacility& shortcuts;
    platform::Workspace& workspace;
    platform::SelectedText& selected_text;
    platform::AudioInput& audio_input;
    platform::Keyboard& keyboard;
    DictationState state{};
    // Shows the indicator window, creating it on first use; main thread. False when the
    // window cannot be had.
    std::function<bool()> ensure_overlay_window;
    // Logs, stores and announces a notice in the indicator; any thread.
    std::function<void(std::string text, NoticeAction action)> show_notice;
    // Told on the main thread when a session has ended and hidden the indicator.
    std::function<void()> overlay_hidden;
};

}  // namespace quillet::dictation
