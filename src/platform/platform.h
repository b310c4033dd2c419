#pragma once

#include <memory>

#include "platform/audio_input.h"
#include "platform/keyboard.h"
#include "platform/opener.h"
#include "platform/selected_text.h"
#include "platform/shortcut_facility.h"
#include "platform/workspace.h"
#include "platform/permissions.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/tray.h"

namespace quillet::platform {

// The desktop facilities the application runs on.
struct Platform {
    std::unique_ptr<Shell> shell;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<Opener> opener;
    std::unique_ptr<Permissions> permissions;
    std::unique_ptr<ShortcutFacility> shortcuts;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<SelectedText> selected_text;
    std::unique_ptr<AudioInput> audio_input;
    std::unique_ptr<Keyboard> keyboard;
};

// Builds the facilities in two steps, so that a second launch can hand over to the
// running instance without connecting to the desktop at all.
class PlatformBuilder {
public:
    virtual ~PlatformBuilder() = default;
    [[nodiscard]] virtual std::unique_ptr<SingleInstance> single_instance() = 0;
    // Connects to the desktop (display, session bus) and builds the rest.
    [[nodiscard]] virtual ErrorOr<Platform> desktop() = 0;
};

}  // namespace quillet::platform
