#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillet::platform::wayland {

// A global object the compositor announces.
struct WaylandGlobal {
    std::string interface;
    std::uint32_t name = 0;
    std::uint32_t version = 0;
};

// One client connection to the compositor named by WAYLAND_DISPLAY, with the list of its
// globals as announced at connection time. Used from one thread at a time.
class WaylandConnection {
  public:
    [[nodiscard]] static ErrorOr<std::unique_ptr<WaylandConnection>> connect();
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    [[nodiscard]] wl_display* display() const { return m_display; }
    [[nodiscard]] std::optional<WaylandGlobal> find(std::string_view interface) const;

    // Binds a global at the lower of its announced version and `max_version`; null when the
    // compositor does not offer it.
    template <typename Proxy>
    [[nodiscard]] Proxy* bind(const wl_interface& interface, std::uint32_t max_version) const {
        return static_cast<Proxy*>(bind_proxy(interface, max_version));
    }

    // Sends everything queued and waits until the compositor has handled it, dispatching the
    // events that arrive meanwhile. Fails once the connection has failed, naming `what`.
    [[nodiscard]] ErrorOr<void> roundtrip(const char* what);

  private:
    explicit WaylandConnection(wl_display* display) : m_display(display) {}
    [[nodiscard]] void* bind_proxy(const wl_interface& interface, std::uint32_t max_version) const;
    static void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                          std::uint32_t version);
    static void on_global_remove(void* data, wl_registry*, std::uint32_t name);

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    std::vector<WaylandGlobal> m_globals;
};

// Whether the interfaces are all offered by the compositor that WAYLAND_DISPLAY names; false
// when none can be reached.
[[nodiscard]] bool compositor_offers(const std::vector<std::string_view>& interfaces);

}  // namespace quillet::platform::wayland
