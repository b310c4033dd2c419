/*
 * Connects to the compositor, keeps the list of interfaces it currently announces, and binds
 * objects from that list. connect() returns only after a first round trip, so find() and
 * bind_proxy() have a filled list from the start. Later announcements and removals change the list
 * whenever the connection is dispatched.
 */
#include "platform/wayland/wayland_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillet::platform::wayland {

namespace {

// The interface and code of a protocol error say more than the bare EPROTO text. With no error
// recorded on the display, errno from the failed call is used, so this has to be called right
// after it.
[[nodiscard]] std::string failure_text(wl_display* display) {
    const int code = wl_display_get_error(display);
    if (code == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t protocol_code = wl_display_get_protocol_error(display, &interface, &id);
        return std::string("protocol error ") + std::to_string(protocol_code) + " on " +
               (interface ? interface->name : "an unknown object");
    }
    return std::strerror(code != 0 ? code : errno);
}

}  // namespace

ErrorOr<std::unique_ptr<WaylandConnection>> WaylandConnection::connect() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return Error("wl_display_connect", std::strerror(errno));
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    // Static because libwayland keeps the pointer to the listener, not a copy.
    static constexpr wl_registry_listener LISTENER = {&on_global, &on_global_remove};
    connection->m_registry = wl_display_get_registry(display);
    wl_registry_add_listener(connection->m_registry, &LISTENER, connection.get());
    TRY(connection->roundtrip("wl_display_get_registry"));
    return connection;
}

WaylandConnection::~WaylandConnection() {
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

std::optional<WaylandGlobal> WaylandConnection::find(std::string_view interface) const {
    const auto found =
        std::find_if(m_globals.begin(), m_globals.end(),
                     [&](const WaylandGlobal& g) { return g.interface == interface; });
    if (found == m_globals.end())
        return std::nullopt;
    return *found;
}

void* WaylandConnection::bind_proxy(const wl_interface& interface,
                                    std::uint32_t max_version) const {
    const auto global = find(interface.name);
    if (!global)
        return nullptr;
    // The lower version wins: an offer of 16 with a maximum of 12 binds 12, so the compositor
    // sends no events newer than the caller knows.
    return wl_registry_bind(m_registry, global->name, &interface,
                            std::min(global->version, max_version));
}

ErrorOr<void> WaylandConnection::roundtrip(const char* what) {
    if (wl_display_roundtrip(m_display) < 0)
        return Error(what, failure_text(m_display));
    return {};
}

void WaylandConnection::on_global(void* data, wl_registry*, std::uint32_t name,
                                  const char* interface, std::uint32_t version) {
    static_cast<WaylandConnection*>(data)->m_globals.push_back({interface, name, version});
}

void WaylandConnection::on_global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto& globals = static_cast<WaylandConnection*>(data)->m_globals;
    // A removal carries only the global's number, hence the search by name rather than interface.
    std::erase_if(globals, [&](const WaylandGlobal& g) { return g.name == name; });
}

bool compositor_offers(const std::vector<std::string_view>& interfaces) {
    // The connection lasts for this one question; failing to connect counts as offering nothing.
    auto connection = WaylandConnection::connect();
    if (connection.is_error())
        return false;
    return std::all_of(interfaces.begin(), interfaces.end(), [&](std::string_view name) {
        return connection.value()->find(name).has_value();
    });
}

}  // namespace quillet::platform::wayland
