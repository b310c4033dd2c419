#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wayland/keysym_keymap.h"
#include "test_compositor.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace quillet::testing {

// The seat's own keyboard, as a user's would be: a virtual keyboard of the test that lives for
// the whole test, can hold modifiers down, and stands for the hardware the headless seat lacks.
class StandInKeyboard {
  public:
    enum class Layout { ModifiersOnly, Us };

    // Us: the system's US layout with the hardware's key codes, as a user's own keyboard sends
    // them (ibus-hangul reads the key's position from its code, not the symbol it carries).
    explicit StandInKeyboard(Layout layout = Layout::ModifiersOnly)
        : m_connection(connect_to_test_compositor()) {
        m_seat = m_connection->bind<wl_seat>(wl_seat_interface, 1);
        m_manager = m_connection->bind<zwp_virtual_keyboard_manager_v1>(
            zwp_virtual_keyboard_manager_v1_interface, 1);
        if (!m_seat || !m_manager)
            throw std::runtime_error("the compositor offers no virtual keyboards");
        m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager, m_seat);
        const std::vector<std::uint32_t> keys = {XKB_KEY_Control_L, XKB_KEY_Shift_L};
        const std::string keymap = layout == Layout::Us ? us_keymap()
                                                        : platform::wayland::keysym_keymap(keys);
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

    // Types letters, digits and spaces on the US layout (Layout::Us only), one key after another.
    void type(std::string_view text) {
        for (const char c : text) {
            const std::uint32_t code = us_key_code(static_cast<std::uint32_t>(c));
            zwp_virtual_keyboard_v1_key(m_keyboard, 0, code, WL_KEYBOARD_KEY_STATE_PRESSED);
            zwp_virtual_keyboard_v1_key(m_keyboard, 0, code, WL_KEYBOARD_KEY_STATE_RELEASED);
            sync();
        }
    }

    // Shift+Space, ibus-hangul's switch between Hangul and English mode (Layout::Us only).
    void shift_space() {
        constexpr std::uint32_t SHIFT = 1u << 0;
        const std::uint32_t shift = us_key_code(XKB_KEY_Shift_L);
        const std::uint32_t space = us_key_code(' ');
        zwp_virtual_keyboard_v1_key(m_keyboard, 0, shift, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, SHIFT, 0, 0, 0);
        zwp_virtual_keyboard_v1_key(m_keyboard, 0, space, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(m_keyboard, 0, space, WL_KEYBOARD_KEY_STATE_RELEASED);
        zwp_virtual_keyboard_v1_key(m_keyboard, 0, shift, WL_KEYBOARD_KEY_STATE_RELEASED);
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, 0, 0, 0, 0);
        sync();
    }

  private:
    struct XkbKeymap {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_keymap* keymap = nullptr;
        XkbKeymap() {
            const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
            if (context)
                keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
            if (!keymap)
                throw std::runtime_error("no US keymap on this system");
        }
        ~XkbKeymap() {
            xkb_keymap_unref(keymap);
            xkb_context_unref(context);
        }
    };

    static const XkbKeymap& us() {
        static const XkbKeymap keymap;
        return keymap;
    }

    static std::string us_keymap() {
        char* text = xkb_keymap_get_as_string(us().keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        std::string keymap = text ? text : "";
        std::free(text);
        return keymap;
    }

    // The evdev code of the key whose first level is the character or key symbol.
    static std::uint32_t us_key_code(std::uint32_t character_or_keysym) {
        const xkb_keysym_t wanted = character_or_keysym < 0x80
                                        ? xkb_utf32_to_keysym(character_or_keysym)
                                        : character_or_keysym;
        xkb_keymap* keymap = us().keymap;
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap);
             code <= xkb_keymap_max_keycode(keymap); ++code) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) > 0 &&
                syms[0] == wanted)
                return code - 8;  // XKB codes are evdev codes + 8
        }
        throw std::runtime_error("no key on the US layout for " +
                                 std::to_string(character_or_keysym));
    }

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
