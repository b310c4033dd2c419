/*
 * Looks for fcitx5 on the session bus and makes blocking calls to it. A call waits for its reply
 * on the calling thread, up to the limit below, and turns a GLib failure into an error that names
 * the step.
 */
#include "platform/linux/input_method/fcitx5_bus.h"

#include <string>

#include "platform/linux/gobject_owner.h"

namespace quillet::platform::linux_desktop::input_method {

namespace {

constexpr int CALL_LIMIT_MS = 2000;

}  // namespace

bool fcitx5_running() {
    auto bus = session_bus();
    return bus && name_has_owner(bus.get(), FCITX5_SERVICE, CALL_LIMIT_MS);
}

ErrorOr<GVariant*> call_fcitx5(const char* path, const char* interface, const char* method,
                               GVariant* parameters, const GVariantType* reply_type) {
    GError* raw_error = nullptr;
    OwnedObject<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    OwnedError error(raw_error);
    if (!bus) {
        // With no connection nothing consumes a floating `parameters`, so it is sunk and released
        // here; a reference the caller already owns comes out unchanged.
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return glib_error("g_bus_get_sync", error.get());
    }
    // The variable is null again here because connecting succeeded, as GLib requires before it
    // reports another error.
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), FCITX5_SERVICE, path, interface,
                                                  method, parameters, reply_type,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_LIMIT_MS,
                                                  nullptr, &raw_error);
    error.reset(raw_error);
    if (!reply)
        return glib_error(std::string("fcitx5 ") + method, error.get());
    return reply;
}

}  // namespace quillet::platform::linux_desktop::input_method
