#include "platform/wayland/layout_keys.h"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace quillet::platform::wayland {

namespace {

constexpr xkb_layout_index_t FIRST_LAYOUT = 0;
constexpr std::size_t MOST_MASKS = 8;

}  // namespace

LayoutKeys::LayoutKeys(xkb_keymap* keymap) {
    const xkb_mod_index_t shift_index = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    // AltGr's level three is Mod5 in every layout XKB ships.
    const xkb_mod_index_t level_three_index = xkb_keymap_mod_get_index(keymap, "Mod5");
    const auto bit = [](xkb_mod_index_t index) -> xkb_mod_mask_t {
        return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
    };
    const xkb_mod_mask_t shift = bit(shift_index);
    const xkb_mod_mask_t level_three = bit(level_three_index);

    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t code = first; code <= last && code >= first; ++code) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, FIRST_LAYOUT);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, code, FIRST_LAYOUT, level, &syms) != 1)
                continue;
            const xkb_keysym_t keysym = syms[0];
            // The keypad's keys type digits and signs only with Num Lock, whose state is the
            // user's.
            const bool keypad = keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal;
            const char32_t c = xkb_keysym_to_utf32(keysym);
            if (level == 0 && keysym == XKB_KEY_Shift_L && !m_shift)
                m_shift = code;
            if (level == 0 && keysym == XKB_KEY_ISO_Level3_Shift && !m_level_three)
                m_level_three = code;
            if (keypad || c == 0)
                continue;
            xkb_mod_mask_t masks[MOST_MASKS];
            const std::size_t count =
                xkb_keymap_key_get_mods_for_level(keymap, code, FIRST_LAYOUT, level, masks, MOST_MASKS);
            for (std::size_t m = 0; m < count; ++m) {
                if ((masks[m] & ~(shift | level_three)) != 0)
                    continue;  // Caps Lock, Control, NumLock…: not ours to set
                const LayoutKey key{code, (masks[m] & shift) != 0, (masks[m] & level_three) != 0};
                // Keys of a real keyboard's main block first (X11's range, which the extra keys
                // of multimedia keyboards lie beyond), then the fewest modifiers.
                const auto weight = [](const LayoutKey& k) {
                    return (k.xkb_code > 255 ? 4 : 0) + int(k.shift) + 2 * int(k.level_three);
                };
                auto [at, added] = m_keys.try_emplace(c, key);
                if (!added && weight(key) < weight(at->second))
                    at->second = key;
            }
        }
    }
}

std::optional<LayoutKey> LayoutKeys::key_for(char32_t c) const {
    const auto found = m_keys.find(c);
    if (found == m_keys.end())
        return std::nullopt;
    if (found->second.shift && !m_shift)
        return std::nullopt;
    if (found->second.level_three && !m_level_three)
        return std::nullopt;
    return found->second;
}

}  // namespace quillet::platform::wayland
