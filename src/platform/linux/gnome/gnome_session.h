#pragma once

#include <string_view>

namespace quillet::platform::linux_desktop::gnome {

// Whether the session is GNOME on Wayland, from XDG_CURRENT_DESKTOP (a colon-separated list:
// "GNOME", "ubuntu:GNOME", "GNOME-Classic:GNOME") and XDG_SESSION_TYPE or WAYLAND_DISPLAY.
// There an X server (XWayland) serves only X11 applications, and no application may claim a
// key for the whole desktop.
[[nodiscard]] bool is_gnome_wayland(std::string_view current_desktop, std::string_view session_type,
                                    std::string_view wayland_display);

}  // namespace quillet::platform::linux_desktop::gnome
