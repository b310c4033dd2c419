#pragma once

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "test_compositor.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace quillet::testing {

// The seat's mouse, as a user's would be: a virtual pointer of the test, placed at absolute
// points of the output layout, whose primary button it presses and lets go.
class StandInPointer {
  public:
    // `width` and `height`: the output layout's size, which absolute places are given in.
    StandInPointer(int width, int height)
        : m_width(width), m_height(height), m_connection(connect_to_test_compositor()) {
        m_seat = m_connection->bind<wl_seat>(wl_seat_interface, 1);
        m_manager = m_connection->bind<zwlr_virtual_pointer_manager_v1>(
            zwlr_virtual_pointer_manager_v1_interface, 1);
        if (!m_seat || !m_manager)
            throw std::runtime_error("the compositor offers no virtual pointers");
        m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_manager, m_seat);
        sync();
    }

    ~StandInPointer() {
        zwlr_virtual_pointer_v1_destroy(m_pointer);
        zwlr_virtual_pointer_manager_v1_destroy(m_manager);
        wl_seat_destroy(m_seat);
        (void)m_connection->roundtrip("stand-in pointer");
    }

    StandInPointer(const StandInPointer&) = delete;
    StandInPointer& operator=(const StandInPointer&) = delete;

    // Puts the pointer at (x, y) of the layout; the compositor has taken it on return.
    void place(int x, int y) {
        zwlr_virtual_pointer_v1_motion_absolute(
            m_pointer, next_time(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
            static_cast<std::uint32_t>(m_width), static_cast<std::uint32_t>(m_height));
        frame();
    }

    void press() { button(WL_POINTER_BUTTON_STATE_PRESSED); }
    void release() { button(WL_POINTER_BUTTON_STATE_RELEASED); }

  private:
    void button(wl_pointer_button_state state) {
        zwlr_virtual_pointer_v1_button(m_pointer, next_time(), BTN_LEFT, state);
        frame();
    }

    void frame() {
        zwlr_virtual_pointer_v1_frame(m_pointer);
        sync();
    }

    // The compositor has taken everything sent when this returns.
    void sync() {
        if (auto done = m_connection->roundtrip("stand-in pointer"); done.is_error())
            throw std::runtime_error(done.error().to_string());
    }

    // Event times only need to go forward.
    std::uint32_t next_time() { return m_time += 10; }

    int m_width;
    int m_height;
    std::uint32_t m_time = 0;
    std::unique_ptr<platform::wayland::WaylandConnection> m_connection;
    wl_seat* m_seat = nullptr;
    zwlr_virtual_pointer_manager_v1* m_manager = nullptr;
    zwlr_virtual_pointer_v1* m_pointer = nullptr;
};

}  // namespace quillet::testing
