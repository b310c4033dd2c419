#pragma once

#include "core/runtime.h"
#include "dictation/dictation_context.h"
#include "platform/opener.h"
#include "platform/permissions.h"
#include "platform/shortcut_facility.h"
#include "platform/tray.h"
#include "platform/updater.h"
#include "services/notice_board.h"
#include "services/update/update_state.h"

namespace quillet::app {

class WindowReleaser;

// What the application's handlers and commands reach the desktop, the runtime and the
// process state through. Dictation gets the same object as its own context.
struct AppContext : dictation::DictationContext {
    // Wires dictation's indicator callbacks to the application's overlay window.
    AppContext(platform::Shell& shell, platform::Tray& tray, platform::Opener& opener,
               platform::Permissions& permissions, Runtime& runtime,
               platform::ShortcutFacility& shortcuts, platform::Workspace& workspace,
               platform::SelectedText& selected_text, platform::AudioInput& audio_input,
               platform::Keyboard& keyboard, WindowReleaser& releaser);
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    platform::Tray& tray;
    platform::Opener& opener;
    platform::Permissions& permissions;
    // Gives back hidden windows' pages.
    WindowReleaser& releaser;
    // Handles the registered hotkey's presses (set once start-up has built it).
    platform::ShortcutHandler hotkey_handler;
    // The latest notices, shared by the notice task and the pages' command.
    services::NoticeBoard notices;
    // The last published update state and the install guard.
    services::update::UpdateStateSlot update_state;
    // Replaces and relaunches the installed program; absent when the program was started
    // without one (then updates cannot install).
    platform::Updater* updater = nullptr;
};

}  // namespace quillet::app
