#pragma once

#include <gio/gio.h>

#include <memory>

#include "platform/linux/gobject_owner.h"

namespace quillet::platform::linux_desktop::input_method {

// GNOME Shell hands text an input method commits to Wayland applications, and sends the
// application its "done" (which applies the text) from an idle callback: two commits before it
// runs reach the application as one, the first lost. Waiting for an answer from the shell's main
// loop after each commit lets that callback run first.
class GnomeShellSettle {
  public:
    // Null outside a Wayland session or when GNOME Shell is not on the session bus.
    [[nodiscard]] static std::unique_ptr<GnomeShellSettle> find();

    // Returns once the shell's main loop has answered (or after a second without an answer).
    void wait();

  private:
    explicit GnomeShellSettle(OwnedObject<GDBusConnection> bus) : m_bus(std::move(bus)) {}
    OwnedObject<GDBusConnection> m_bus;
};

}  // namespace quillet::platform::linux_desktop::input_method
