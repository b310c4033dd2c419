#pragma once

#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace quillet::testing {

// A Wayland server of the test's own that offers a seat and nothing else, as a desktop without
// virtual keyboards does. Serves on its own thread in the caller's XDG_RUNTIME_DIR.
class BareCompositor {
  public:
    BareCompositor() {
        m_display = wl_display_create();
        const char* socket = m_display ? wl_display_add_socket_auto(m_display) : nullptr;
        if (!socket)
            throw std::runtime_error("bare compositor: no socket");
        m_socket = socket;
        wl_global_create(m_display, &wl_seat_interface, 1, nullptr,
                         [](wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
                             wl_resource_create(client, &wl_seat_interface,
                                                static_cast<int>(version), id);
                         });
        m_thread = std::thread([this] { wl_display_run(m_display); });
    }

    ~BareCompositor() {
        wl_display_terminate(m_display);
        m_thread.join();
        wl_display_destroy(m_display);
    }

    BareCompositor(const BareCompositor&) = delete;
    BareCompositor& operator=(const BareCompositor&) = delete;

    [[nodiscard]] const std::string& socket() const { return m_socket; }

  private:
    wl_display* m_display = nullptr;
    std::string m_socket;
    std::thread m_thread;
};

}  // namespace quillet::testing
