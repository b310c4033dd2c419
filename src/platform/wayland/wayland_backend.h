#pragma once

namespace quillet::platform::wayland {

// Whether this session runs on a Wayland compositor (WAYLAND_DISPLAY) that offers what the
// Wayland backends need: a seat and virtual keyboards. Otherwise the X11 backends serve,
// XWayland included.
[[nodiscard]] bool wayland_backends_usable();

}  // namespace quillet::platform::wayland
