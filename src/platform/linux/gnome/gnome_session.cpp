/*
 * Asks the shared Wayland session check about the desktop named "GNOME", passing the three
 * environment values through unchanged.
 */
#include "platform/linux/gnome/gnome_session.h"

#include "platform/linux/desktop_session.h"

namespace quillet::platform::linux_desktop::gnome {

bool is_gnome_wayland(std::string_view current_desktop, std::string_view session_type,
                      std::string_view wayland_display) {
    return is_wayland_session_of("GNOME", current_desktop, session_type, wayland_display);
}

}  // namespace quillet::platform::linux_desktop::gnome
