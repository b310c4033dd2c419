#include "platform/linux/input_method/fcitx5_typing_session.h"

#include <gio/gio.h>

#include <string>

#include "platform/linux/gobject_owner.h"

namespace quillet::platform::linux_desktop::input_method {

namespace {

constexpr const char* FCITX5_SERVICE = "org.fcitx.Fcitx5";
constexpr const char* OBJECT_PATH = "/io/quillet/Typing";
constexpr const char* INTERFACE = "io.quillet.Typing1";
constexpr int CALL_LIMIT_MS = 2000;

// A yes/no method of the addon; an error when fcitx5, the addon or the answer is missing.
ErrorOr<bool> ask(const char* method, GVariant* parameters) {
    GError* raw_error = nullptr;
    OwnedObject<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    OwnedError error(raw_error);
    if (!bus)
        return glib_error("g_bus_get_sync", error.get());
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), FCITX5_SERVICE, OBJECT_PATH, INTERFACE, method, parameters,
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_LIMIT_MS, nullptr, &raw_error);
    error.reset(raw_error);
    if (!reply)
        return glib_error(std::string("fcitx5 ") + method, error.get());
    gboolean answer = FALSE;
    g_variant_get(reply, "(b)", &answer);
    g_variant_unref(reply);
    return answer != FALSE;
}

// A session bus to ask: without one GLib would start a bus of its own for the display.
bool session_bus_known() {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    return runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

// Whether anyone owns the name: without fcitx5 nothing else is asked.
bool fcitx5_running() {
    if (!session_bus_known())
        return false;
    OwnedObject<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", FCITX5_SERVICE), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, nullptr, nullptr);
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

}  // namespace

RouteStart Fcitx5TypingSession::start() {
    RouteStart start;
    if (!fcitx5_running())
        return start;
    auto ready = ask("Ready", nullptr);
    if (ready.is_error()) {
        start.failure = ready.release_error();
        return start;
    }
    if (ready.value())
        start.route.reset(new Fcitx5TypingSession());
    return start;
}

ErrorOr<void> Fcitx5TypingSession::commit(std::string_view utf8) {
    const bool taken = TRY(ask("CommitText", g_variant_new("(s)", std::string(utf8).c_str())));
    if (!taken)
        return Error("no application takes text from the input method");
    return {};
}

}  // namespace quillet::platform::linux_desktop::input_method
