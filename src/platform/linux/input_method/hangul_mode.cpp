#include "platform/linux/input_method/hangul_mode.h"

#include <ibus.h>

#include <cstdlib>

#include "platform/linux/input_method/ibus_bus.h"
#include "platform/linux/input_method/ibus_daemon.h"

namespace quillet::platform::linux_desktop::input_method {

namespace {

constexpr const char* ENGINE_FOLDER = "/org/freedesktop/IBus/Engine";

// ibus-hangul's mode as an engine reports it: when it changes (UpdateProperty) and when the
// engine gets a context's focus (RegisterProperties, all its properties).
void on_engine_properties(GDBusConnection*, const char*, const char* path, const char*,
                          const char* member, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(v)")))
        return;
    GVariant* boxed = nullptr;
    g_variant_get(parameters, "(v)", &boxed);
    OwnedVariant owned(boxed);
    IBusSerializable* object = ibus_serializable_deserialize_object(owned.get());
    if (!object)
        return;
    auto* report = static_cast<HangulModeReport*>(data);
    auto take = [&](IBusProperty* property) {
        if (g_strcmp0(ibus_property_get_key(property), HANGUL_MODE_PROPERTY) != 0)
            return;
        report->hangul = ibus_property_get_state(property) == PROP_STATE_CHECKED;
        report->engine = path;
        report->registered = g_strcmp0(member, "RegisterProperties") == 0;
    };
    if (IBUS_IS_PROPERTY(object)) {
        take(IBUS_PROPERTY(object));
    } else if (IBUS_IS_PROP_LIST(object)) {
        for (guint i = 0;; ++i) {
            IBusProperty* property = ibus_prop_list_get(IBUS_PROP_LIST(object), i);
            if (!property)
                break;
            take(property);
        }
    }
    g_object_unref(object);
}

}  // namespace

std::vector<unsigned> watch_hangul_mode(IbusBus& bus, HangulModeReport& report) {
    std::vector<unsigned> subscriptions;
    for (const char* member : {"UpdateProperty", "RegisterProperties"})
        subscriptions.push_back(bus.subscribe(nullptr, IBUS_ENGINE_INTERFACE, member, nullptr,
                                              nullptr, on_engine_properties, &report));
    return subscriptions;
}

// The newest engine object of ibus-hangul's process: the daemon moves the selected engine from
// context to context, so the newest is the one in use (engines are numbered as they are made).
ErrorOr<std::string> newest_hangul_engine(IbusBus& bus) {
    auto reply = bus.call_peer(HANGUL_SERVICE, ENGINE_FOLDER, "org.freedesktop.DBus.Introspectable",
                               "Introspect", nullptr, CALL_LIMIT);
    if (reply.is_error())
        return reply.release_error();
    OwnedVariant owned(reply.value());
    const char* xml = nullptr;
    g_variant_get(owned.get(), "(&s)", &xml);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (!node)
        return Error("the Hangul engine's objects cannot be read");
    long newest = -1;
    for (GDBusNodeInfo** child = node->nodes; child && *child; ++child) {
        char* end = nullptr;
        const long number = std::strtol((*child)->path, &end, 10);
        if (end && *end == '\0' && number > newest)
            newest = number;
    }
    g_dbus_node_info_unref(node);
    if (newest < 0)
        return Error("the Hangul engine has no engine object");
    std::string path = ENGINE_FOLDER;
    path += '/';
    path += std::to_string(newest);
    return path;
}

ErrorOr<bool> toggle_hangul_mode(IbusBus& bus, HangulModeReport& report, std::string engine) {
    report = {};
    // Input contexts answer only their own application, so the engine is asked directly.
    if (engine.empty())
        engine = TRY(newest_hangul_engine(bus));
    auto reply = bus.call_peer(HANGUL_SERVICE, engine.c_str(), IBUS_ENGINE_INTERFACE,
                               "PropertyActivate",
                               g_variant_new("(su)", HANGUL_MODE_PROPERTY, PROP_STATE_CHECKED),
                               CALL_LIMIT);
    if (reply.is_error())
        return reply.release_error();
    g_variant_unref(reply.value());
    // The answer to the toggle, not a report of the engine's focus that crossed it.
    const auto toggled = [&] { return report.hangul && !report.registered; };
    if (!bus.wait_until(toggled, CALL_LIMIT))
        return Error("the Hangul engine did not say which mode it is in");
    return *report.hangul;
}

}  // namespace quillet::platform::linux_desktop::input_method
