#pragma once

#include <gio/gio.h>
#include <ibus.h>

#include <stdexcept>
#include <string>

namespace quillet::testing {

// A connection of the test's own to the daemon the environment names, on the caller's
// thread-default main context; null when no daemon answers.
inline GDBusConnection* connect_to_ibus() {
    ibus_init();
    const char* address = ibus_get_address();
    if (!address)
        return nullptr;
    return g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// Watches the input method's engines for the text they are composing, so a test knows when the
// keys it pressed have reached the engine (the applications show composition differently).
class IbusWatch {
  public:
    IbusWatch() {
        ibus_init();
        g_type_ensure(IBUS_TYPE_TEXT);
        g_type_ensure(IBUS_TYPE_PROPERTY);
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_connection = connect_to_ibus();
        if (m_connection)
            m_subscription = g_dbus_connection_signal_subscribe(
                m_connection, nullptr, "org.freedesktop.IBus.Engine", nullptr, nullptr, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        g_main_context_pop_thread_default(m_context);
        if (!m_connection)
            throw std::runtime_error("cannot connect to ibus-daemon");
    }
    ~IbusWatch() {
        g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_unref(m_context);
    }
    IbusWatch(const IbusWatch&) = delete;
    IbusWatch& operator=(const IbusWatch&) = delete;

    // Forgets what was composed so far: wait_for() then waits for news.
    void forget() {
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        m_composing.clear();
    }

    // True once an engine shows `text` as being composed, within 10 s.
    bool wait_for(const std::string& text) {
        return wait([&] { return m_composing == text; });
    }

    // True once ibus-hangul has reported Hangul mode, within the limit (it does when switched).
    bool wait_for_hangul_mode(int seconds = 10) {
        return wait([&] { return m_hangul_mode; }, seconds);
    }

    // True once an engine has listed its properties, as it does when a context gets the focus
    // (from then on keys reach it), within 10 s.
    bool wait_for_engine_focus() {
        return wait([&] { return m_engine_focused; });
    }

    // The input context the daemon has focused (its own placeholder when no application's).
    std::string focused_context() {
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.IBus", "/org/freedesktop/IBus",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.IBus", "CurrentInputContext"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply)
            return "(no answer)";
        GVariant* path = nullptr;
        g_variant_get(reply, "(v)", &path);
        std::string text = g_variant_is_of_type(path, G_VARIANT_TYPE_OBJECT_PATH)
                               ? g_variant_get_string(path, nullptr)
                               : "(not a path)";
        g_variant_unref(path);
        g_variant_unref(reply);
        return text;
    }

  private:
    template <typename Done>
    bool wait(Done done, int seconds = 10) {
        const gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < deadline)
            g_main_context_iteration(m_context, FALSE) || (g_usleep(10000), true);
        return done();
    }

    static void on_signal(GDBusConnection*, const char*, const char*, const char*,
                          const char* member, GVariant* parameters, gpointer data) {
        const std::string name = member;
        auto* self = static_cast<IbusWatch*>(data);
        if (name == "RegisterProperties")
            self->m_engine_focused = true;
        if (name.rfind("UpdatePreeditText", 0) != 0 && name != "UpdateProperty")
            return;
        GVariant* boxed = g_variant_get_child_value(parameters, 0);
        GVariant* serialised = g_variant_get_variant(boxed);
        IBusSerializable* object = ibus_serializable_deserialize_object(serialised);
        if (object && IBUS_IS_TEXT(object))
            self->m_composing = ibus_text_get_text(IBUS_TEXT(object));
        if (object && IBUS_IS_PROPERTY(object) &&
            std::string(ibus_property_get_key(IBUS_PROPERTY(object))) == "InputMode")
            self->m_hangul_mode = ibus_property_get_state(IBUS_PROPERTY(object)) == PROP_STATE_CHECKED;
        if (object)
            g_object_unref(object);
        g_variant_unref(serialised);
        g_variant_unref(boxed);
    }

    GMainContext* m_context = nullptr;
    GDBusConnection* m_connection = nullptr;
    unsigned m_subscription = 0;
    std::string m_composing;
    bool m_hangul_mode = false;
    bool m_engine_focused = false;
};

}  // namespace quillet::testing
