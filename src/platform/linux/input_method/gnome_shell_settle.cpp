#include "platform/linux/input_method/gnome_shell_settle.h"

#include "platform/linux/input_method/session_bus.h"

#include <chrono>
#include <thread>

namespace quillet::platform::linux_desktop::input_method {

namespace {

constexpr const char* SHELL = "org.gnome.Shell";
constexpr int ANSWER_LIMIT_MS = 1000;
// A frame of the shell's drawing, after which its idle callbacks run.
constexpr auto DRAWING = std::chrono::milliseconds(20);

}  // namespace

std::unique_ptr<GnomeShellSettle> GnomeShellSettle::find() {
    // On X11 applications take the text from IBus themselves.
    if (!g_getenv("WAYLAND_DISPLAY"))
        return nullptr;
    auto bus = session_bus();
    if (!bus || !name_has_owner(bus.get(), SHELL, ANSWER_LIMIT_MS))
        return nullptr;
    return std::unique_ptr<GnomeShellSettle>(new GnomeShellSettle(std::move(bus)));
}

void GnomeShellSettle::wait() {
    // A property of the shell's own object: answered from its main loop, unlike a ping, which
    // the connection's thread answers. The commit comes on another connection and may be read
    // just after the first question; by the second answer it has been handled. The idle
    // callback still waits behind the shell's drawing, which takes a few milliseconds.
    for (int round = 0; round < 2; ++round) {
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus.get(), SHELL, "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", SHELL, "ShellVersion"), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            ANSWER_LIMIT_MS, nullptr, nullptr);
        if (!reply)
            return;
        g_variant_unref(reply);
    }
    std::this_thread::sleep_for(DRAWING);
}

}  // namespace quillet::platform::linux_desktop::input_method
