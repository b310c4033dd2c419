#include "platform/linux/accessibility_bus_probe.h"

#include "platform/linux/gobject_owner.h"

namespace quillet::platform::linux_desktop {

namespace {

constexpr int ACCESSIBILITY_BUS_PROBE_TIMEOUT_MS = 5000;

// Keeps its own reference to the cancellable: the owner may be gone, and the cancellable
// with it, when a callback that was already queued runs.
struct Probe {
    OwnedObject<GCancellable> cancellable;
    bool* ready;
};

}  // namespace

void probe_accessibility_bus(GCancellable* cancellable, bool* ready) {
    // Probe is handed through both callbacks; freed by the last one to run.
    g_bus_get(
        G_BUS_TYPE_SESSION, cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* probe = static_cast<Probe*>(data);
            GError* error = nullptr;
            OwnedObject<GDBusConnection> bus(g_bus_get_finish(result, &error));
            if (error || g_cancellable_is_cancelled(probe->cancellable.get())) {
                if (error)
                    g_error_free(error);
                delete probe;
                return;
            }
            g_dbus_connection_call(
                bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, ACCESSIBILITY_BUS_PROBE_TIMEOUT_MS,
                probe->cancellable.get(),
                [](GObject* source, GAsyncResult* call_result, gpointer call_data) {
                    auto* asked = static_cast<Probe*>(call_data);
                    GError* call_error = nullptr;
                    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source),
                                                                    call_result, &call_error);
                    if (call_error) {
                        g_error_free(call_error);
                    } else if (!g_cancellable_is_cancelled(asked->cancellable.get())) {
                        *asked->ready = true;
                    }
                    if (reply)
                        g_variant_unref(reply);
                    delete asked;
                },
                probe);
        },
        new Probe{OwnedObject<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable))), ready});
}

}  // namespace quillet::platform::linux_desktop
