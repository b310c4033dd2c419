/*
 * Gives blocking access to the user's session bus: the environment is checked first, then the
 * connection is asked for, and a name's owner can be looked up on it.
 */
#include "platform/linux/input_method/session_bus.h"

#include <string>

namespace quillet::platform::linux_desktop::input_method {

bool session_bus_known() {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // Without the address variable, the bus's usual socket in the runtime folder is enough.
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    return runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

OwnedObject<GDBusConnection> session_bus() {
    if (!session_bus_known())
        return nullptr;
    return OwnedObject<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

bool name_has_owner(GDBusConnection* bus, const char* name, int limit_ms) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        limit_ms, nullptr, nullptr);
    if (!reply)
        return false;
    // GLib writes "b" as a gboolean, which is as wide as an int, so a bool here would be overrun.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

}  // namespace quillet::platform::linux_desktop::input_method
