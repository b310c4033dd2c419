#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shortcut_facility.h"
#include "platform/workspace.h"

namespace quillet::platform::wayland {

// Without the shortcuts portal the desktop's own key binding runs `quillet --toggle`: the
// configured hotkey is kept in the settings, and claiming it here succeeds and does nothing.
class DesktopBindingShortcuts final : public ShortcutFacility {
  public:
    ErrorOr<void> register_shortcut(std::string_view, ShortcutHandler) override { return {}; }
    ErrorOr<void> unregister_all() override { return {}; }
};

// A compositor that does not say which window is active: the indicator shows no application.
class UnknownWorkspace final : public Workspace {
  public:
    std::optional<FrontmostApplication> frontmost_application() override { return std::nullopt; }
    std::optional<std::string> icon_png(const FrontmostApplication&) override { return std::nullopt; }
};

}  // namespace quillet::platform::wayland
