#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/shortcut_facility.h"

namespace quillet::platform::linux_desktop::gnome {

// The hotkey as one of GNOME's custom keyboard shortcuts (Settings → Keyboard → Custom
// Shortcuts), which runs `quillet --toggle`: GNOME before 48 lets no application claim a key
// for the whole desktop. Only Quillet's own entry is added, changed or removed; the user's other
// shortcuts stay as they are. The desktop runs the command, so the handler is never called.
class GnomeCustomKeybinding final : public ShortcutFacility {
  public:
    // The entry's place in GNOME's settings, also removed by scripts/uninstall.
    static constexpr const char* ENTRY_PATH =
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quillet/";

    // Fails when GNOME's shortcut settings are not installed. `command` is what the shortcut
    // runs (the program's path, quoted, and --toggle).
    [[nodiscard]] static ErrorOr<std::unique_ptr<GnomeCustomKeybinding>> create(std::string command);

    // Writes the entry; refused, with nothing written, when another GNOME shortcut already
    // uses the keys.
    ErrorOr<void> register_shortcut(std::string_view accelerator, ShortcutHandler handler) override;
    // Removes the entry.
    ErrorOr<void> unregister_all() override;

  private:
    explicit GnomeCustomKeybinding(std::string command) : m_command(std::move(command)) {}
    std::string m_command;
};

// The command a GNOME shortcut runs to toggle dictation in this program: the path that stays
// valid across updates (the install's `current` link when the program runs from a version
// folder), quoted for GNOME's command line.
[[nodiscard]] std::string toggle_command();

}  // namespace quillet::platform::linux_desktop::gnome
