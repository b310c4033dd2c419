#pragma once

#include "core/runtime.h"
#include "platform/audio_input.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/updater.h"
#include "services/notice_board.h"
#include "services/update/update_state.h"

namespace quillet::app {

class WindowReleaser;

// What the application's handlers and commands reach the desktop and the runtime through.
struct AppContext {
    platform::Shell& shell;
    platform::Tray& tray;
    platform::Opener& opener;
    platform::Permissions& permissions;
    Runtime& runtime;
    // Dictation's devices; absent where a test does not need them.
    platform::ShortcutFacility* shortcuts = nullptr;
    platform::Workspace* workspace = nullptr;
    platform::SelectedText* selected_text = nullptr;
    platform::AudioInput* audio_input = nullptr;
    platform::Keyboard* keyboard = nullptr;
    // Handles the registered hotkey's presses (set once start-up has built it).
    platform::ShortcutHandler hotkey_handler;
    // The latest notices, shared by the notice task and the pages' command.
    services::NoticeBoard notices;
    // The last published update state and the install guard.
    services::update::UpdateStateSlot update_state;
    // Replaces and relaunches the installed program; absent where a test does not need it.
    platform::Updater* updater = nullptr;
    // Gives back hidden windows' pages; absent where a test does not need it.
    WindowReleaser* releaser = nullptr;
};

}  // namespace quillet::app
