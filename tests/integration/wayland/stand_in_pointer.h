#pragma once

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace quillet::testing {

// The seat's mouse, as a user's would be: a virtual pointer of the test, placed at absolute
// points of the output layout, whose primary button it presses and lets go.
class StandInPointer {
  public:
    // `width` and `height`: the output layout's size, which absolute places are given in.
    StandInPointer(int width, int height) : m_width(width), m_height(height) {
        m_display = wl_display_connect(nullptr);
        if (!m_display)
            throw std::runtime_error("no Wayland display; run under tests/support/sway_desktop.sh");
        wl_registry* registry = wl_display_get_registry(m_display);
        static constexpr wl_registry_listener LISTENER = {
            [](void* data, wl_registry* r, std::uint32_t name, const char* interface,
               std::uint32_t) {
                auto* self = static_cast<StandInPointer*>(data);
                if (std::string(interface) == wl_seat_interface.name && !self->m_seat)
                    self->m_seat =
                        static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
                if (std::string(interface) == zwlr_virtual_pointer_manager_v1_interface.name)
                    self->m_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
                        wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
            },
            [](void*, wl_registry*, std::uint32_t) {}};
        wl_registry_add_listener(registry, &LISTENER, this);
        wl_display_roundtrip(m_display);
        wl_registry_destroy(registry);
        if (!m_seat || !m_manager)
            throw std::runtime_error("the compositor offers no virtual pointers");
        m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_manager, m_seat);
        wl_display_roundtrip(m_display);
    }

    ~StandInPointer() {
        zwlr_virtual_pointer_v1_destroy(m_pointer);
        zwlr_virtual_pointer_manager_v1_destroy(m_manager);
        wl_seat_destroy(m_seat);
        wl_display_roundtrip(m_display);
        wl_display_disconnect(m_display);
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
        wl_display_roundtrip(m_display);
    }

    // Event times only need to go forward.
    std::uint32_t next_time() { return m_time += 10; }

    int m_width;
    int m_height;
    std::uint32_t m_time = 0;
    wl_display* m_display = nullptr;
    wl_seat* m_seat = nullptr;
    zwlr_virtual_pointer_manager_v1* m_manager = nullptr;
    zwlr_virtual_pointer_v1* m_pointer = nullptr;
};

}  // namespace quillet::testing
