/*
 * Holds one global hotkey through KDE's shortcut service on the session bus and passes its presses
 * and releases to a handler. Creation finds the connection that owns the service, and from then on
 * both calls and signals are tied to that connection. Registering announces the action once, asks
 * for a key and compares the answer with it; the handler, the key and the held state are replaced
 * only when the key was granted. Signals then reach the handler through the held state, which
 * pairs each release with a press.
 */
#include "platform/linux/kde/kglobalaccel_shortcuts.h"

#include "input/accelerator.h"
#include "platform/linux/input_method/session_bus.h"
#include "platform/linux/kde/qt_key_code.h"

namespace quillet::platform::linux_desktop::kde {

namespace {

constexpr const char* SERVICE = "org.kde.kglobalaccel";
constexpr const char* PATH = "/kglobalaccel";
constexpr const char* INTERFACE = "org.kde.KGlobalAccel";
constexpr const char* COMPONENT = "quillet";
constexpr const char* ACTION = "toggle";
constexpr int CALL_TIMEOUT_MS = 5'000;
// setShortcut's flags: take exactly these keys now (SetPresent), not the ones stored from an
// earlier run (NoAutoloading); the settings file is where the hotkey lives.
constexpr guint32 SET_PRESENT_NOW = 2 | 4;

Error register_failed(Error cause) {
    return Error(std::string(REGISTER_SHORTCUT_FAILED), std::move(cause));
}

// The action's identity as KDE's service takes it: component and action, each with the name
// its settings show.
GVariant* action_id() {
    // The first two strings are what on_signal compares, so they must stay the same in both
    // places. The array comes back as a floating reference that the enclosing g_variant_new takes
    // over, so each call needs a new one.
    const char* parts[] = {COMPONENT, ACTION, "Quillet", "받아쓰기 시작/중지"};
    return g_variant_new_strv(parts, 4);
}

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

}  // namespace

ErrorOr<std::unique_ptr<KGlobalAccelShortcuts>> KGlobalAccelShortcuts::create() {
    auto bus = input_method::session_bus();
    if (!bus)
        return Error("KDE global shortcuts", "no session bus");
    GError* raw_error = nullptr;
    // Asking for the owner does not start the service: when nobody owns the name this is an error,
    // and no object is made.
    GVariant* owner = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", SERVICE), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &raw_error);
    OwnedError error(raw_error);
    if (!owner)
        return glib_error("KDE global shortcuts", error.get());
    // "&s" points into the reply, so the name is copied before the reply is released.
    const char* unique_name = nullptr;
    g_variant_get(owner, "(&s)", &unique_name);
    std::string name = unique_name;
    g_variant_unref(owner);
    return std::unique_ptr<KGlobalAccelShortcuts>(
        new KGlobalAccelShortcuts(std::move(bus), std::move(name)));
}

KGlobalAccelShortcuts::KGlobalAccelShortcuts(OwnedObject<GDBusConnection> bus, std::string owner)
    : m_bus(std::move(bus)), m_owner(std::move(owner)) {
    // Signals from the service's own connection only, for this component's object.
    m_subscription = g_dbus_connection_signal_subscribe(
        m_bus.get(), m_owner.c_str(), "org.kde.kglobalaccel.Component", nullptr,
        "/component/quillet", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
}

KGlobalAccelShortcuts::~KGlobalAccelShortcuts() {
    g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
    forget_action();
}

// Blocks until the answer or the timeout. The caller owns the reply and must unref it; a reply
// that does not match reply_type comes back as an error, while a null type accepts whatever
// arrives.
ErrorOr<GVariant*> KGlobalAccelShortcuts::call(const char* method, GVariant* parameters,
                                               const GVariantType* reply_type) {
    GError* raw_error = nullptr;
    // Never started on demand: outside KDE a started service would watch no keyboard.
    GVariant* reply = g_dbus_connection_call_sync(
        m_bus.get(), m_owner.c_str(), PATH, INTERFACE, method, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &raw_error);
    OwnedError error(raw_error);
    if (!reply)
        return glib_error(std::string("KGlobalAccel.") + method, error.get());
    return reply;
}

// Returns the keys the service reports for the action, which may differ from those asked for.
ErrorOr<std::vector<int>> KGlobalAccelShortcuts::set_keys(const std::vector<int>& keys) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("ai"));
    for (const int key : keys)
        g_variant_builder_add(&list, "i", key);
    OwnedVariant reply(TRY(call("setShortcut",
                                g_variant_new("(@asaiu)", action_id(), &list, SET_PRESENT_NOW),
                                G_VARIANT_TYPE("(ai)"))));
    std::vector<int> taken;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(ai)", &iter);
    gint32 key = 0;
    while (g_variant_iter_next(iter, "i", &key))
        if (key != 0)
            taken.push_back(key);
    g_variant_iter_free(iter);
    return taken;
}

// Which other shortcut holds the key, as the desktop's settings name it.
std::string KGlobalAccelShortcuts::holder_of(int key) {
    auto reply = call("getGlobalShortcutsByKey", g_variant_new("(i)", key),
                      G_VARIANT_TYPE("(a(ssssssaiai))"));
    if (reply.is_error())
        return "another shortcut";
    OwnedVariant owned(reply.release_value());
    GVariantIter* iter = nullptr;
    g_variant_get(owned.get(), "(a(ssssssaiai))", &iter);
    const char *action = nullptr, *action_name = nullptr, *component = nullptr,
               *component_name = nullptr;
    std::string holder = "another shortcut";
    // The four names borrow from the reply, so it must outlive the loop; the four nulls skip the
    // remaining fields of each entry.
    while (g_variant_iter_next(iter, "(&s&s&s&sssaiai)", &action, &action_name, &component,
                               &component_name, nullptr, nullptr, nullptr, nullptr)) {
        // Our own action may be listed for the key too, and naming it would not tell the user who
        // is in the way.
        if (std::string_view(component) == COMPONENT)
            continue;
        holder = std::string(component_name) + ": " + action_name;
        break;
    }
    g_variant_iter_free(iter);
    return holder;
}

ErrorOr<void> KGlobalAccelShortcuts::register_shortcut(std::string_view accelerator,
                                                       ShortcutHandler handler) {
    auto parsed = input::parse_accelerator(accelerator, input::PrimaryModifier::Control);
    if (parsed.is_error())
        return register_failed(parsed.release_error());
    const int key = qt_key_code(parsed.value());
    // Changing the hotkey later skips this step and only sets new keys. The flag is set before the
    // keys are asked for, so the action is still unregistered at the end if that request fails.
    if (!m_registered) {
        auto done = call("doRegister", g_variant_new("(@as)", action_id()), nullptr);
        if (done.is_error())
            return register_failed(done.release_error());
        g_variant_unref(done.value());
        m_registered = true;
    }
    // The service answers with the keys it gave the action: without ours, another component
    // holds them, and the keys held before are asked back.
    auto taken = set_keys({key});
    if (taken.is_error())
        return register_failed(taken.release_error());
    // Asked for key K, an answer of [K] is a success; an empty list or another first key is a
    // refusal.
    if (taken.value().empty() || taken.value().front() != key) {
        std::string holder = holder_of(key);
        // The previous handler and key are still in the members here, so once the old key is
        // granted again the old hotkey works as before. With no earlier key, the action is
        // withdrawn rather than left registered without one.
        if (m_key != 0)
            (void)set_keys({m_key});
        else
            forget_action();
        return register_failed(
            Error("KDE shortcut " + std::string(accelerator), "already used by " + holder));
    }
    m_key = key;
    // The new key starts as not held, so its first press is reported even if the old key was down.
    m_held = false;
    m_handler = std::move(handler);
    return {};
}

ErrorOr<void> KGlobalAccelShortcuts::unregister_all() {
    // Cleared before the call, so signals are ignored from here on even when the service does not
    // answer.
    m_handler = nullptr;
    m_held = false;
    m_key = 0;
    if (!m_registered)
        return {};
    auto removed = call("unRegister", g_variant_new("(@as)", action_id()), nullptr);
    // Reset on failure as well: the next register_shortcut announces the action again, and the
    // destructor makes no second attempt.
    m_registered = false;
    if (removed.is_error())
        return Error(std::string(UNREGISTER_SHORTCUTS_FAILED), removed.release_error());
    g_variant_unref(removed.value());
    return {};
}

// The quiet counterpart of unregister_all, for the destructor and a refused first key: an error is
// dropped, and the handler and key are left as they are.
void KGlobalAccelShortcuts::forget_action() {
    if (!m_registered)
        return;
    if (auto removed = call("unRegister", g_variant_new("(@as)", action_id()), nullptr);
        !removed.is_error())
        g_variant_unref(removed.value());
    m_registered = false;
}

void KGlobalAccelShortcuts::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<KGlobalAccelShortcuts*>(data);
    // The shape is checked first because g_variant_get requires a matching format. Without a
    // handler the held state is not touched either.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)")) || !self->m_handler)
        return;
    const char* component = nullptr;
    const char* action = nullptr;
    g_variant_get(parameters, "(&s&sx)", &component, &action, nullptr);
    if (std::string_view(component) != COMPONENT || std::string_view(action) != ACTION)
        return;
    const std::string_view name(signal);
    // A held key may be reported again; each press is told once, and only a pressed key's release.
    if (name == "globalShortcutPressed" && !self->m_held) {
        self->m_held = true;
        self->m_handler(ShortcutState::Pressed);
    } else if (name == "globalShortcutReleased" && self->m_held) {
        self->m_held = false;
        self->m_handler(ShortcutState::Released);
    }
}

}  // namespace quillet::platform::linux_desktop::kde
