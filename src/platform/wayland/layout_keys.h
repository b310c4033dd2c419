#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace quillet::platform::wayland {

// A key of the user's layout and the modifiers that make it type one character.
struct LayoutKey {
    std::uint32_t xkb_code = 0;
    bool shift = false;
    bool level_three = false;  // AltGr
};

// What the first layout of a keymap types: for each character the key that types it with the
// fewest modifiers (Shift, AltGr), a key of the main block before the extra keys, and the keys of those modifiers. Tab is the tab
// character, Return the carriage return. Keypad keys, dead keys, Caps Lock and the other
// layouts are not used.
class LayoutKeys {
  public:
    explicit LayoutKeys(xkb_keymap* keymap);

    [[nodiscard]] std::optional<LayoutKey> key_for(char32_t c) const;
    [[nodiscard]] std::optional<std::uint32_t> shift_code() const { return m_shift; }
    [[nodiscard]] std::optional<std::uint32_t> level_three_code() const { return m_level_three; }

  private:
    std::unordered_map<char32_t, LayoutKey> m_keys;
    std::optional<std::uint32_t> m_shift;
    std::optional<std::uint32_t> m_level_three;
};

}  // namespace quillet::platform::wayland
