#pragma once

#include <gio/gio.h>
#include <linux/input-event-codes.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillet::testing {

// The user's own keyboard and pointer on a GNOME session, through Mutter's remote-desktop
// interface: key codes as a hardware keyboard sends them.
class MutterKeyboard {
  public:
    MutterKeyboard() {
        GError* error = nullptr;
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!m_bus)
            throw std::runtime_error(take(error));
        GVariant* session = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                                 "CreateSession", nullptr, G_VARIANT_TYPE("(o)"));
        const char* path = nullptr;
        g_variant_get(session, "(&o)", &path);
        m_session = path;
        g_variant_unref(session);
        g_variant_unref(call(m_session.c_str(), SESSION, "Start", nullptr, nullptr));
        // The headless seat has no keyboard until a device sends a key.
        tap(KEY_LEFTSHIFT);
        // The pointer starts at the top left corner, on the shell's Activities button, where a
        // click opens or closes the overview: to the screen's middle (the session's monitor is
        // 1280x800), by way of the corner wherever it is.
        move(-100000.0, -100000.0);
        move(640.0, 400.0);
    }
    ~MutterKeyboard() {
        GVariant* stopped = g_dbus_connection_call_sync(m_bus, SERVICE, m_session.c_str(), SESSION,
                                                        "Stop", nullptr, nullptr,
                                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (stopped)
            g_variant_unref(stopped);
        g_object_unref(m_bus);
    }
    MutterKeyboard(const MutterKeyboard&) = delete;
    MutterKeyboard& operator=(const MutterKeyboard&) = delete;

    void key(unsigned code, bool down) {
        g_variant_unref(call(m_session.c_str(), SESSION, "NotifyKeyboardKeycode",
                             g_variant_new("(ub)", code, down ? TRUE : FALSE), nullptr));
    }

    void tap(unsigned code) {
        key(code, true);
        key(code, false);
    }

    // A click of the left button near the screen's middle, where a new window opens: GNOME
    // gives a window mapped without a user's action no focus.
    void click() {
        move(1.0, 0.0);
        for (const bool down : {true, false})
            g_variant_unref(call(m_session.c_str(), SESSION, "NotifyPointerButton",
                                 g_variant_new("(ib)", BTN_LEFT, down ? TRUE : FALSE), nullptr));
    }

    // Leaves the shell's overview, whose search field takes the keys: the shell may open it once
    // more as its start-up ends, after the session script closed it.
    void leave_overview() {
        GVariant* done = g_dbus_connection_call_sync(
            m_bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(FALSE)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (done)
            g_variant_unref(done);
    }

    // Whether the shell shows its overview (false when it does not answer).
    bool overview_active() {
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply)
            return false;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const bool active = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                            g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        return active;
    }

    // Shift+Space, ibus-hangul's switch between English and Hangul mode.
    void shift_space() {
        key(KEY_LEFTSHIFT, true);
        tap(KEY_SPACE);
        key(KEY_LEFTSHIFT, false);
    }

    // Lower-case letters and spaces, by their place on a US keyboard.
    void type(std::string_view text) {
        static constexpr unsigned LETTERS[26] = {
            KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
            KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
        for (const char c : text) {
            if (c == ' ')
                tap(KEY_SPACE);
            else if (c >= 'a' && c <= 'z')
                tap(LETTERS[c - 'a']);
            else
                throw std::runtime_error(std::string("no key for ") + c);
        }
    }

  private:
    void move(double dx, double dy) {
        g_variant_unref(call(m_session.c_str(), SESSION, "NotifyPointerMotionRelative",
                             g_variant_new("(dd)", dx, dy), nullptr));
    }

    static constexpr const char* SERVICE = "org.gnome.Mutter.RemoteDesktop";
    static constexpr const char* SESSION = "org.gnome.Mutter.RemoteDesktop.Session";

    static std::string take(GError* error) {
        std::string text = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        return text;
    }

    GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters,
                   const GVariantType* reply) {
        GError* error = nullptr;
        GVariant* result = g_dbus_connection_call_sync(m_bus, SERVICE, path, interface, method,
                                                       parameters, reply, G_DBUS_CALL_FLAGS_NONE,
                                                       5000, nullptr, &error);
        if (!result)
            throw std::runtime_error(std::string("RemoteDesktop ") + method + ": " + take(error));
        return result;
    }

    GDBusConnection* m_bus = nullptr;
    std::string m_session;
};

}  // namespace quillet::testing
