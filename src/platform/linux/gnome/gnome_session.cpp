#include "platform/linux/gnome/gnome_session.h"

namespace quillet::platform::linux_desktop::gnome {

bool is_gnome_wayland(std::string_view current_desktop, std::string_view session_type,
                      std::string_view wayland_display) {
    bool gnome = false;
    while (!current_desktop.empty() && !gnome) {
        const auto colon = current_desktop.find(':');
        gnome = current_desktop.substr(0, colon) == "GNOME";
        current_desktop = colon == std::string_view::npos ? std::string_view{}
                                                          : current_desktop.substr(colon + 1);
    }
    const bool wayland = session_type == "wayland" || (session_type.empty() && !wayland_display.empty());
    return gnome && wayland;
}

}  // namespace quillet::platform::linux_desktop::gnome
