#include "platform/linux/input_method/ibus_bus.h"

#include <ibus.h>

#include <algorithm>
#include <mutex>

namespace quillet::platform::linux_desktop::input_method {

namespace {

void init_ibus_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        ibus_init();
        // Values arrive named by their type, which must be known before the first arrives.
        g_type_ensure(IBUS_TYPE_ENGINE_DESC);
        g_type_ensure(IBUS_TYPE_PROPERTY);
        g_type_ensure(IBUS_TYPE_PROP_LIST);
        g_type_ensure(IBUS_TYPE_TEXT);
    });
}

// Shared by a call and its answer; whoever comes last frees it (a caller may give up first).
struct CallState {
    bool done = false;
    bool abandoned = false;
    GVariant* reply = nullptr;
    GError* error = nullptr;
};

void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<CallState*>(data);
    state->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &state->error);
    state->done = true;
    if (state->abandoned) {
        if (state->reply)
            g_variant_unref(state->reply);
        if (state->error)
            g_error_free(state->error);
        delete state;
    }
}

gboolean wake(gpointer) {
    return G_SOURCE_REMOVE;
}

constexpr std::chrono::milliseconds FAREWELL_LIMIT{2000};

}  // namespace

IbusBus::IbusBus(GMainContext* context, OwnedObject<GDBusConnection> connection)
    : m_context(g_main_context_ref(context)), m_connection(std::move(connection)) {}

std::unique_ptr<IbusBus> IbusBus::connect() {
    GMainContext* context = g_main_context_new();
    auto bus = connect_on(context);
    g_main_context_unref(context);
    return bus;
}

std::unique_ptr<IbusBus> IbusBus::connect_beside(const IbusBus& other) {
    return connect_on(other.m_context);
}

std::unique_ptr<IbusBus> IbusBus::connect_on(GMainContext* context) {
    init_ibus_once();
    // The daemon writes its address into a file of the user's named after the display; the
    // library also checks that the daemon named there is still running.
    const char* address = ibus_get_address();  // the library's own string
    if (!address)
        return nullptr;
    g_main_context_push_thread_default(context);
    GError* raw_error = nullptr;
    OwnedObject<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error));
    g_main_context_pop_thread_default(context);
    OwnedError error(raw_error);
    if (!connection)
        return nullptr;
    // Our end of the connection stays ours: a daemon that goes away must not end the program.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return std::unique_ptr<IbusBus>(new IbusBus(context, std::move(connection)));
}

IbusBus::~IbusBus() {
    {
        Scope scope(*this);
        for (const unsigned id : m_subscriptions)
            g_dbus_connection_signal_unsubscribe(m_connection.get(), id);
    }
    m_subscriptions.clear();
    // ibus-daemon (1.5.27) aborts when a connection closes while it is still writing to it
    // (its writing thread finds the connection's record already gone). Once it has answered
    // a call sent after our subscriptions ended, it has written all it had for us and sends
    // nothing more.
    if (alive())
        (void)ping(FAREWELL_LIMIT);
    {
        Scope scope(*this);
        // Closing tells the daemon at once that our engine is gone; flushing first delivers
        // what is still queued.
        g_dbus_connection_flush_sync(m_connection.get(), nullptr, nullptr);
        g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
        m_connection.reset();
        while (g_main_context_iteration(m_context, FALSE)) {
        }
    }
    g_main_context_unref(m_context);
}

unsigned IbusBus::subscribe(const char* sender, const char* interface, const char* member,
                            const char* path, const char* arg0, GDBusSignalCallback callback,
                            gpointer data) {
    Scope scope(*this);
    const unsigned id =
        g_dbus_connection_signal_subscribe(m_connection.get(), sender, interface, member, path,
                                           arg0, G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr);
    m_subscriptions.push_back(id);
    return id;
}

void IbusBus::unsubscribe(unsigned id) {
    const auto found = std::find(m_subscriptions.begin(), m_subscriptions.end(), id);
    if (found == m_subscriptions.end())
        return;
    m_subscriptions.erase(found);
    Scope scope(*this);
    g_dbus_connection_signal_unsubscribe(m_connection.get(), id);
}

bool IbusBus::alive() const {
    return !g_dbus_connection_is_closed(m_connection.get());
}

bool IbusBus::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    Scope scope(*this);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !alive())
            return done();
        GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
        g_source_set_callback(timer, wake, nullptr, nullptr);
        g_source_attach(timer, m_context);
        g_main_context_iteration(m_context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    return true;
}

ErrorOr<GVariant*> IbusBus::call_peer(const char* destination, const char* path,
                                      const char* interface, const char* method,
                                      GVariant* parameters, std::chrono::milliseconds limit) {
    auto* state = new CallState;
    {
        Scope scope(*this);
        g_dbus_connection_call(m_connection.get(), destination, path, interface, method,
                               parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               static_cast<int>(limit.count()), nullptr, on_call_done, state);
    }
    // The call's own timeout answers it at the latest; the margin only guards a daemon that
    // has gone without the connection noticing.
    if (!wait_until([&] { return state->done; }, limit + std::chrono::milliseconds(500))) {
        state->abandoned = true;
        return Error(std::string("IBus ") + method + " failed", "no answer");
    }
    OwnedError error(state->error);
    GVariant* reply = state->reply;
    delete state;
    if (!reply)
        return glib_error(std::string("IBus ") + method, error.get());
    return reply;
}

}  // namespace quillet::platform::linux_desktop::input_method
