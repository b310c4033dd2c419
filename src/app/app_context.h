#pragma once

#include "core/runtime.h"
#include "platform/platform.h"

namespace quillet::app {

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
};

}  // namespace quillet::app
