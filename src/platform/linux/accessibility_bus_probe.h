#pragma once

#include <gio/gio.h>

namespace quillet::platform::linux_desktop {

// Asks the session bus, without blocking, whether an accessibility bus is there to ask; sets
// `*ready` on the main loop once it answers. Cancelling `cancellable` (the owner going away)
// stops it before it touches `ready`.
void probe_accessibility_bus(GCancellable* cancellable, bool* ready);

}  // namespace quillet::platform::linux_desktop
