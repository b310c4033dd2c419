/*
 * Decides whether the Wayland backends can run, asking the compositor only when WAYLAND_DISPLAY is
 * set and not empty.
 */
#include "platform/wayland/wayland_backend.h"

#include <cstdlib>

#include "platform/wayland/wayland_connection.h"

namespace quillet::platform::wayland {

bool wayland_backends_usable() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display)
        return false;
    return compositor_offers({"wl_seat", "zwp_virtual_keyboard_manager_v1"});
}

}  // namespace quillet::platform::wayland
