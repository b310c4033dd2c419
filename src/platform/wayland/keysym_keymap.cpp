/*
 * Turns characters into keysyms and a list of keysyms into the text of a complete keymap, so that
 * a character is typed by pressing the key at its keysym's position in that list.
 */
#include "platform/wayland/keysym_keymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

#include "core/text.h"

namespace quillet::platform::wayland {

std::optional<std::uint32_t> keysym_for(char32_t c) {
    // Tab and line breaks go first, since the range test below would reject U+0009 and other
    // control characters among them.
    if (c == U'\t')
        return XKB_KEY_Tab;
    if (text::is_line_break(c))
        return XKB_KEY_Return;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c > 0x10FFFF)
        return std::nullopt;
    if (c <= 0xFF)
        return static_cast<std::uint32_t>(c);
    // For example U+20AC gives 0x010020AC.
    return 0x01000000 | static_cast<std::uint32_t>(c);
}

std::string keysym_keymap(std::span<const std::uint32_t> keysyms) {
    std::string keycodes = "xkb_keycodes \"quillet\" {\n  minimum = 8;\n  maximum = 255;\n";
    std::string symbols = "xkb_symbols \"quillet\" {\n";
    std::array<char, 64> name{};
    for (std::size_t i = 0; i < keysyms.size() && i < KEYMAP_CAPACITY; ++i) {
        const std::string key = "<K" + std::to_string(i + 9) + ">";
        keycodes += "  " + key + " = " + std::to_string(i + 9) + ";\n";
        // A keysym without a name gets a keycode but no symbol, so the keys after it keep their
        // positions.
        if (xkb_keysym_get_name(keysyms[i], name.data(), name.size()) <= 0)
            continue;
        symbols += "  key " + key + " { [ " + name.data() + " ] };\n";
    }
    keycodes += "};\n";
    symbols += "};\n";
    // One level per key, so the single type needs no modifier; the compatibility section is
    // empty because these keys set no modifier and no indicator.
    return "xkb_keymap {\n" + keycodes +
           "xkb_types \"quillet\" {\n  type \"ONE_LEVEL\" {\n    modifiers = none;\n"
           "    level_name[Level1] = \"Any\";\n  };\n};\n"
           "xkb_compatibility \"quillet\" {\n};\n" +
           symbols + "};\n";
}

}  // namespace quillet::platform::wayland
