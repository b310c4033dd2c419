/*
 * Splits the desktop list at its colons and looks for an exact, case-sensitive match, then checks
 * for Wayland.
 */
#include "platform/linux/desktop_session.h"

namespace quillet::platform::linux_desktop {

bool is_wayland_session_of(std::string_view desktop, std::string_view current_desktop,
                           std::string_view session_type, std::string_view wayland_display) {
    bool listed = false;
    while (!current_desktop.empty() && !listed) {
        const auto colon = current_desktop.find(':');
        listed = current_desktop.substr(0, colon) == desktop;
        current_desktop = colon == std::string_view::npos ? std::string_view{}
                                                          : current_desktop.substr(colon + 1);
    }
    // WAYLAND_DISPLAY counts only while the session type is empty: "x11" gives false even with a
    // display set.
    const bool wayland = session_type == "wayland" || (session_type.empty() && !wayland_display.empty());
    return listed && wayland;
}

}  // namespace quillet::platform::linux_desktop
