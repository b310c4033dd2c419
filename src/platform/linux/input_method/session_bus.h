#pragma once

namespace quillet::platform::linux_desktop::input_method {

// Whether the user's session bus is there to ask: without one GLib would start a bus of its own
// for the display.
[[nodiscard]] bool session_bus_known();

}  // namespace quillet::platform::linux_desktop::input_method
