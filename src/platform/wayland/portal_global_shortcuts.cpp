/*
 * Registers one hotkey with the desktop portal over D-Bus and passes its presses and releases to a
 * handler. create() checks that the portal offers the interface and learns its unique bus name,
 * which the signal subscriptions filter on. register_shortcut() then closes the previous session,
 * opens a new one and binds the shortcut in it; both steps go through request(), which sends a
 * method call and waits for the separate Response signal. Activated and Deactivated later reach
 * on_shortcut_signal() through the main loop. m_session ties these together: it names the session
 * to bind in, to accept signals from and to close.
 */
#include "platform/wayland/portal_global_shortcuts.h"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <chrono>

#include "platform/linux/gobject_owner.h"
#include "platform/linux/x11_key_map.h"

namespace quillet::platform::wayland {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* SHORTCUT_ID = "toggle";
// A call to the portal; binding may wait for the user to confirm in the desktop's dialog.
constexpr int CALL_TIMEOUT_MS = 5'000;
constexpr auto RESPONSE_LIMIT = std::chrono::seconds(60);

using linux_desktop::glib_error;
using linux_desktop::OwnedError;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

// The object path the portal gives the request made with `token`, known before the call so
// that its answer cannot be missed.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    // The unique name loses its leading colon and its dots become underscores: ":1.42" with token
    // "quillet3" gives a path ending in request/1_42/quillet3.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
}

}  // namespace

// Modifiers come in the order of the table, whatever order the hotkey was written in, followed by
// the key's XKB name: Shift, Control and space give "CTRL+", then "CTRL+SHIFT+", then
// "CTRL+SHIFT+space".
std::string portal_trigger(const input::Accelerator& accelerator) {
    std::string trigger;
    using input::Modifier;
    const std::pair<Modifier, const char*> names[] = {{Modifier::Control, "CTRL"},
                                                      {Modifier::Alt, "ALT"},
                                                      {Modifier::Shift, "SHIFT"},
                                                      {Modifier::Super, "LOGO"}};
    for (const auto& [modifier, name] : names) {
        if (accelerator.modifiers.has(modifier))
            trigger += std::string(name) + "+";
    }
    std::array<char, 64> key{};
    if (xkb_keysym_get_name(static_cast<xkb_keysym_t>(linux_desktop::keysym_for(accelerator.key)),
                            key.data(), key.size()) > 0)
        trigger += key.data();
    return trigger;
}

ErrorOr<std::unique_ptr<PortalGlobalShortcuts>> PortalGlobalShortcuts::create() {
    GError* raw_error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    OwnedError error(raw_error);
    if (!bus)
        return glib_error("g_bus_get_sync", error.get());
    // From here the object owns the bus reference, so the early returns below release it through
    // the destructor.
    std::unique_ptr<PortalGlobalShortcuts> shortcuts(new PortalGlobalShortcuts(bus));
    // The interface's version property exists exactly when the portal offers it.
    GVariant* version = g_dbus_connection_call_sync(
        bus, PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", SHORTCUTS, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        CALL_TIMEOUT_MS, nullptr, &raw_error);
    error.reset(raw_error);
    if (!version)
        return glib_error("GlobalShortcuts portal", error.get());
    g_variant_unref(version);
    // Signals are taken from the portal's own connection only. Subscribing by its well-known
    // name would make GDBus drop signals until it has learnt the owner for itself.
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", PORTAL), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        CALL_TIMEOUT_MS, nullptr, &raw_error);
    error.reset(raw_error);
    if (!owner)
        return glib_error("GetNameOwner", error.get());
    // "&s" lends a pointer into owner, so the name has to be copied before owner is released.
    const char* unique_name = nullptr;
    g_variant_get(owner, "(&s)", &unique_name);
    shortcuts->m_portal_owner = unique_name;
    g_variant_unref(owner);
    return shortcuts;
}

PortalGlobalShortcuts::PortalGlobalShortcuts(GDBusConnection* bus) : m_bus(bus) {}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    // Closing the session still uses the bus, so it has to come before the reference is dropped.
    close_session();
    g_object_unref(m_bus);
}

// Calls a portal method and returns the results of its Response signal; the caller owns the
// returned reference. token must be the handle_token placed in parameters, because it determines
// the path on which the answer is awaited. The calling thread is blocked meanwhile.
ErrorOr<GVariant*> PortalGlobalShortcuts::request(const char* method, GVariant* parameters,
                                                  const std::string& token) {
    // The answer is awaited on a context of its own, so nothing else of the program runs
    // meanwhile; the shortcut signals stay on the main loop.
    GMainContext* context = g_main_context_new();
    // GDBus delivers a signal in the context that was the thread default when it was subscribed,
    // so the push has to precede the subscription.
    g_main_context_push_thread_default(context);
    struct Answer {
        bool arrived = false;
        guint32 code = 2;
        GVariant* results = nullptr;
    } answer;
    const std::string path = request_path(m_bus, token);
    const guint subscription = g_dbus_connection_signal_subscribe(
        m_bus, m_portal_owner.c_str(), "org.freedesktop.portal.Request", "Response", path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* values, gpointer data) {
            auto* got = static_cast<Answer*>(data);
            g_variant_get(values, "(u@a{sv})", &got->code, &got->results);
            got->arrived = true;
        },
        &answer, nullptr);
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        m_bus, PORTAL, PORTAL_PATH, SHORTCUTS, method, parameters, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &raw_error);
    OwnedError error(raw_error);
    if (reply) {
        g_variant_unref(reply);
        const auto deadline = std::chrono::steady_clock::now() + RESPONSE_LIMIT;
        while (!answer.arrived && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context, TRUE);
    }
    // The callback writes into the local answer, so the subscription must end before this function
    // returns.
    g_dbus_connection_signal_unsubscribe(m_bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!reply)
        return glib_error(std::string("GlobalShortcuts.") + method, error.get());
    if (!answer.arrived)
        return Error(std::string("GlobalShortcuts.") + method, "the portal did not answer");
    OwnedVariant results(answer.results);
    if (answer.code != 0)
        return Error(std::string("GlobalShortcuts.") + method,
                     answer.code == 1 ? "the user declined" : "the portal refused");
    // results gives up its own reference on return, so the caller gets an extra one.
    return g_variant_ref(results.get());
}

ErrorOr<void> PortalGlobalShortcuts::open_session() {
    // The counter gives each request of this object a new token, "quillet1" first, so an earlier
    // request's answer comes on another path.
    const std::string token = "quillet" + std::to_string(++m_next_token);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(token.c_str()));
    OwnedVariant results(TRY(request("CreateSession", g_variant_new("(a{sv})", &options), token)));
    const char* session = nullptr;
    if (!g_variant_lookup(results.get(), "session_handle", "&s", &session) || !session)
        return Error("GlobalShortcuts.CreateSession", "no session handle in the answer");
    m_session = session;
    // Session signals carry the session's handle; only this session's are taken.
    m_activated = g_dbus_connection_signal_subscribe(
        m_bus, m_portal_owner.c_str(), SHORTCUTS, "Activated", PORTAL_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &on_shortcut_signal, this, nullptr);
    m_deactivated = g_dbus_connection_signal_subscribe(
        m_bus, m_portal_owner.c_str(), SHORTCUTS, "Deactivated", PORTAL_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &on_shortcut_signal, this, nullptr);
    return {};
}

// May be called with no session or twice in a row, since the ids and the handle are cleared. Close
// is sent without waiting, and its failure goes unnoticed. The handler stays as it is.
void PortalGlobalShortcuts::close_session() {
    if (m_activated)
        g_dbus_connection_signal_unsubscribe(m_bus, m_activated);
    if (m_deactivated)
        g_dbus_connection_signal_unsubscribe(m_bus, m_deactivated);
    m_activated = m_deactivated = 0;
    if (!m_session.empty())
        g_dbus_connection_call(m_bus, PORTAL, m_session.c_str(), "org.freedesktop.portal.Session",
                               "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                               nullptr, nullptr, nullptr);
    m_session.clear();
}

// An accelerator that does not parse leaves the current shortcut in place; any later failure
// leaves none, because the old session is already closed by then.
ErrorOr<void> PortalGlobalShortcuts::register_shortcut(std::string_view accelerator,
                                                       ShortcutHandler handler) {
    auto failed = [](Error cause) {
        return Error(std::string(REGISTER_SHORTCUT_FAILED), std::move(cause));
    };
    auto parsed = input::parse_accelerator(accelerator, input::PrimaryModifier::Control);
    if (parsed.is_error())
        return failed(parsed.release_error());
    // A session binds its shortcuts once; a new hotkey takes a new session.
    close_session();
    if (auto opened = open_session(); opened.is_error())
        return failed(opened.release_error());
    const std::string trigger = portal_trigger(parsed.value());
    // The builders need no clearing: each is consumed when its pointer is passed on, properties by
    // list, and list and options by g_variant_new.
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string("받아쓰기 시작/중지"));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                          g_variant_new_string(trigger.c_str()));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(sa{sv})", SHORTCUT_ID, &properties);
    const std::string token = "quillet" + std::to_string(++m_next_token);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto bound =
        request("BindShortcuts",
                g_variant_new("(oa(sa{sv})sa{sv})", m_session.c_str(), &list, "", &options), token);
    if (bound.is_error()) {
        // Without this the session and its two subscriptions would stay open with nothing bound.
        close_session();
        return failed(bound.release_error());
    }
    g_variant_unref(bound.value());
    // Shortcut signals wait for the main loop, which does not run during request(), so none is
    // delivered before the handler is set.
    m_handler = std::move(handler);
    return {};
}

ErrorOr<void> PortalGlobalShortcuts::unregister_all() {
    close_session();
    m_handler = nullptr;
    return {};
}

// Serves both subscriptions and tells them apart by the signal's name. Signals are dropped if they
// belong to another session, name another shortcut or come when no handler is set.
void PortalGlobalShortcuts::on_shortcut_signal(GDBusConnection*, const gchar*, const gchar*,
                                               const gchar*, const gchar* signal,
                                               GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalGlobalShortcuts*>(data);
    const char* session = nullptr;
    const char* id = nullptr;
    // g_variant_get needs a value of the type its format names, so anything else is turned away
    // first. The strings it lends stay valid as long as parameters does; the last two fields are
    // skipped.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
        return;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (self->m_session != session || std::string_view(id) != SHORTCUT_ID || !self->m_handler)
        return;
    self->m_handler(std::string_view(signal) == "Activated" ? ShortcutState::Pressed
                                                            : ShortcutState::Released);
}

}  // namespace quillet::platform::wayland
