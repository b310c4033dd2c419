#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/wayland/keysym_keymap.h"
#include "test_compositor.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace quillet::testing {

// The seat's own keyboard, as a user's would be: a virtual keyboard of the test that lives for
// the whole test, can hold modifiers down, and stands for the hardware the headless seat lacks.
class StandInKeyboard {
  public:
    StandInKeyboard() : m_connection(connect_to_test_compositor()) {
        m_seat = m_connection->bind<wl_seat>(wl_seat_interface, 1);
        m_manager = m_connection->bind<zwp_virtual_keyboard_manager_v1>(
            zwp_virtual_keyboard_manager_v1_interface, 1);
        if (!m_seat || !m_manager)
            throw std::runtime_error("the compositor offers no virtual keyboards");
        m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager, m_seat);
        const std::vector<std::uint32_t> keys = {XKB_KEY_Control_L, XKB_KEY_Shift_L};
        const std::string keymap = platform::wayland::keysym_keymap(keys);
        const int fd = ::memfd_create("stand-in-keymap", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, keymap.c_str(), keymap.size() + 1) !=
                          static_cast<ssize_t>(keymap.size() + 1))
            throw std::runtime_error("stand-in keymap");
        zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(keymap.size() + 1));
        ::close(fd);
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, 0, 0, 0, 0);
        sync();
    }

    ~StandInKeyboard() {
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
        zwp_virtual_keyboard_manager_v1_destroy(m_manager);
        wl_seat_destroy(m_seat);
        (void)m_connection->roundtrip("stand-in keyboard");
    }

    StandInKeyboard(const StandInKeyboard&) = delete;
    StandInKeyboard& operator=(const StandInKeyboard&) = delete;

    // Holds Ctrl and Shift down (true) or lets them go, as a user pressing the hotkey does.
    void hold_ctrl_shift(bool down) {
        // Real modifiers: Shift is bit 0, Control bit 2.
        constexpr std::uint32_t SHIFT_CONTROL = (1u << 0) | (1u << 2);
        const auto state = down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED;
        zwp_virtual_keyboard_v1_key(m_keyboard, 0, 1, state);
        zwp_virtual_keyboard_v1_key(m_keyboard, 0, 2, state);
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, down ? SHIFT_CONTROL : 0, 0, 0, 0);
        sync();
    }

  private:
    // The compositor has taken everything sent when this returns.
    void sync() {
        if (auto done = m_connection->roundtrip("stand-in keyboard"); done.is_error())
            throw std::runtime_error(done.error().to_string());
    }

    std::unique_ptr<platform::wayland::WaylandConnection> m_connection;
    wl_seat* m_seat = nullptr;
    zwp_virtual_keyboard_manager_v1* m_manager = nullptr;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
};

}  // namespace quillet::testing
