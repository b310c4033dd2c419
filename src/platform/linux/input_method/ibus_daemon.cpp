#include "platform/linux/input_method/ibus_daemon.h"

#include <ibus.h>

namespace quillet::platform::linux_desktop::input_method {

// A property of the daemon, read through the standard properties interface.
ErrorOr<OwnedVariant> daemon_property(IbusBus& bus, const char* name) {
    auto reply = bus.call(IBUS_PATH, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", IBUS_INTERFACE, name), CALL_LIMIT);
    if (reply.is_error())
        return reply.release_error();
    OwnedVariant owned(reply.value());
    GVariant* boxed = nullptr;
    // Unpacking "v" gives a new reference, so the value outlives the reply it came in.
    g_variant_get(owned.get(), "(v)", &boxed);
    return OwnedVariant(boxed);
}

// The name inside a serialised engine description.
std::string engine_name(GVariant* serialised) {
    // One further variant layer is removed if present. Both branches yield a reference of their
    // own, so releasing it leaves the caller's intact.
    GVariant* inner = g_variant_is_of_type(serialised, G_VARIANT_TYPE_VARIANT)
                          ? g_variant_get_variant(serialised)
                          : g_variant_ref(serialised);
    OwnedVariant owned(inner);
    IBusSerializable* object = ibus_serializable_deserialize_object(owned.get());
    if (!object || !IBUS_IS_ENGINE_DESC(object)) {
        if (object)
            g_object_unref(object);
        return {};
    }
    // Copied before the unref, since the description owns the characters.
    std::string name = ibus_engine_desc_get_name(IBUS_ENGINE_DESC(object));
    g_object_unref(object);
    return name;
}

std::string selected_engine(IbusBus& bus) {
    auto selected = daemon_property(bus, "GlobalEngine");
    return selected.is_error() ? std::string() : engine_name(selected.value().get());
}

bool engine_registered(IbusBus& bus, const char* name) {
    auto engines = daemon_property(bus, "ActiveEngines");
    if (engines.is_error() || !g_variant_is_of_type(engines.value().get(), G_VARIANT_TYPE("av")))
        return false;
    GVariantIter iter;
    g_variant_iter_init(&iter, engines.value().get());
    while (GVariant* engine = g_variant_iter_next_value(&iter)) {
        OwnedVariant owned(engine);
        if (engine_name(engine) == name)
            return true;
    }
    return false;
}

ErrorOr<void> select_engine(IbusBus& bus, const std::string& name) {
    auto reply = bus.call(IBUS_PATH, IBUS_INTERFACE, "SetGlobalEngine",
                          g_variant_new("(s)", name.c_str()), CALL_LIMIT);
    if (reply.is_error())
        return reply.release_error();
    g_variant_unref(reply.value());
    return {};
}

}  // namespace quillet::platform::linux_desktop::input_method
