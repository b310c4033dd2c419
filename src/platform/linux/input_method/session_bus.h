#pragma once

#include <gio/gio.h>

#include "platform/linux/gobject_owner.h"

namespace quillet::platform::linux_desktop::input_method {

// Whether the user's session bus is there to ask: without one GLib would start a bus of its own
// for the display.
[[nodiscard]] bool session_bus_known();

// The user's session bus; null when there is none (see session_bus_known).
[[nodiscard]] OwnedObject<GDBusConnection> session_bus();

// Whether anyone owns the name on the bus; false when the bus does not answer in `limit_ms`.
[[nodiscard]] bool name_has_owner(GDBusConnection* bus, const char* name, int limit_ms);

}  // namespace quillet::platform::linux_desktop::input_method
