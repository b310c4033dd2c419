#pragma once

#include <string_view>

namespace quillet::platform::linux_desktop {

// Whether the session is the named desktop on Wayland, from XDG_CURRENT_DESKTOP (a
// colon-separated list: "GNOME", "ubuntu:GNOME", "KDE") and XDG_SESSION_TYPE, or WAYLAND_DISPLAY
// when the session type is not set.
[[nodiscard]] bool is_wayland_session_of(std::string_view desktop, std::string_view current_desktop,
                                         std::string_view session_type,
                                         std::string_view wayland_display);

}  // namespace quillet::platform::linux_desktop
