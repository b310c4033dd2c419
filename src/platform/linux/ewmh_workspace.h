#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/error.h"
#include "platform/linux/x11_display.h"
#include "platform/workspace.h"

namespace quillet::platform::linux_desktop {

// The frontmost application from the window manager's hints: the active window's
// WM_CLASS (the class is the identifier), the name of the desktop entry made for that
// class, and the window's own _NET_WM_ICON.
class EwmhWorkspace final : public Workspace {
  public:
    [[nodiscard]] static ErrorOr<std::unique_ptr<EwmhWorkspace>> create();

    std::optional<FrontmostApplication> frontmost_application() override;
    std::optional<std::string> icon_png(const FrontmostApplication& application) override;

  private:
    explicit EwmhWorkspace(DisplayPtr display) : m_display(std::move(display)) {}

    DisplayPtr m_display;
    // Desktop entries are looked up once per window class; the watcher asks every 600 ms.
    std::map<std::pair<std::string, std::string>, std::string> m_names;
};

// The Name of the installed desktop entry that belongs to the window class: its
// StartupWMClass names the class or instance, or (without one) its id does.
[[nodiscard]] std::optional<std::string> desktop_entry_name(const WindowClass& window_class);

// The icon of a _NET_WM_ICON value (width, height, then ARGB pixels, repeated) nearest
// above `preferred_size` (else the largest), as PNG bytes.
[[nodiscard]] std::optional<std::string> encode_window_icon(std::span<const long> net_wm_icon,
                                                            int preferred_size = 64);

}  // namespace quillet::platform::linux_desktop
