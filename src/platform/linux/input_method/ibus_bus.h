#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/linux/gobject_owner.h"

namespace quillet::platform::linux_desktop::input_method {

inline constexpr const char* IBUS_SERVICE = "org.freedesktop.IBus";
inline constexpr const char* IBUS_PATH = "/org/freedesktop/IBus";
inline constexpr const char* IBUS_INTERFACE = "org.freedesktop.IBus";
inline constexpr const char* IBUS_INPUT_CONTEXT_INTERFACE = "org.freedesktop.IBus.InputContext";
inline constexpr const char* IBUS_ENGINE_INTERFACE = "org.freedesktop.IBus.Engine";

// One connection to the user's ibus-daemon, served on a main context of its own that only
// turns while a call waits, so a typing thread can talk to the daemon without the program's
// main loop. Every use must come from the thread that made it.
class IbusBus {
  public:
    // Nothing when no daemon listens (no address known, or nobody at it).
    [[nodiscard]] static std::unique_ptr<IbusBus> connect();
    // A second connection served on the same context as `other`, so that waiting on either
    // serves both (the daemon may call one while the other waits for its answer).
    [[nodiscard]] static std::unique_ptr<IbusBus> connect_beside(const IbusBus& other);
    ~IbusBus();
    IbusBus(const IbusBus&) = delete;
    IbusBus& operator=(const IbusBus&) = delete;

    [[nodiscard]] GDBusConnection* connection() const { return m_connection.get(); }
    [[nodiscard]] std::string unique_name() const {
        const char* name = g_dbus_connection_get_unique_name(m_connection.get());
        return name ? name : "";
    }

    // Makes this connection's context the thread's default for the scope's life, so objects
    // exported and signals subscribed meanwhile are served by it.
    class Scope {
      public:
        explicit Scope(const IbusBus& bus) : m_context(bus.m_context) {
            g_main_context_push_thread_default(m_context);
        }
        ~Scope() { g_main_context_pop_thread_default(m_context); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        GMainContext* m_context;
    };

    // Calls a method of the daemon (or of an object it holds) and waits for the answer,
    // serving this connection's own objects meanwhile: the daemon calls back into them (an
    // engine being created) before it answers some calls.
    [[nodiscard]] ErrorOr<GVariant*> call(const char* path, const char* interface,
                                          const char* method, GVariant* parameters,
                                          std::chrono::milliseconds limit) {
        return call_peer(IBUS_SERVICE, path, interface, method, parameters, limit);
    }
    // The same for an object of another client of the daemon (an engine's process).
    [[nodiscard]] ErrorOr<GVariant*> call_peer(const char* destination, const char* path,
                                               const char* interface, const char* method,
                                               GVariant* parameters,
                                               std::chrono::milliseconds limit);

    // A round trip: the daemon has handled everything sent on this connection before it.
    [[nodiscard]] ErrorOr<void> ping(std::chrono::milliseconds limit) {
        auto reply = call(IBUS_PATH, "org.freedesktop.DBus.Peer", "Ping", nullptr, limit);
        if (reply.is_error())
            return reply.release_error();
        g_variant_unref(reply.value());
        return {};
    }

    // A signal subscription on this connection, served on its context. Whatever is still
    // subscribed when the connection goes is ended first.
    unsigned subscribe(const char* sender, const char* interface, const char* member,
                       const char* path, const char* arg0, GDBusSignalCallback callback,
                       gpointer data);
    void unsubscribe(unsigned id);

    // Serves this connection until `done` holds or the time is up; false when it is up.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

    // False once the daemon has gone.
    [[nodiscard]] bool alive() const;

  private:
    [[nodiscard]] static std::unique_ptr<IbusBus> connect_on(GMainContext* context);
    IbusBus(GMainContext* context, OwnedObject<GDBusConnection> connection);

    GMainContext* m_context;
    OwnedObject<GDBusConnection> m_connection;
    std::vector<unsigned> m_subscriptions;
};

// Owns a GVariant reference.
struct VariantUnref {
    void operator()(GVariant* value) const {
        if (value)
            g_variant_unref(value);
    }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

}  // namespace quillet::platform::linux_desktop::input_method
