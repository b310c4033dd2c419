// Which key of the user's layout types a character on KWin's fake input: a table over real XKB
// layouts.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>

#include "platform/wayland/layout_keys.h"

namespace quillet::platform::wayland {
namespace {

struct KeymapUnref {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

std::unique_ptr<xkb_keymap, KeymapUnref> keymap_of(const char* layout) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    std::unique_ptr<xkb_keymap, KeymapUnref> keymap(
        xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    xkb_context_unref(context);
    return keymap;
}

// evdev codes as a keyboard sends them (XKB's are 8 more).
constexpr std::uint32_t KEY_A = 30, KEY_Q = 16, KEY_E = 18, KEY_Y = 21, KEY_Z = 44,
                        KEY_GRAVE = 41, KEY_EQUAL = 13, KEY_TAB = 15, KEY_ENTER = 28,
                        KEY_APOSTROPHE = 40, KEY_SPACE = 57;

struct Case {
    const char* layout;
    char32_t c;
    std::optional<std::uint32_t> evdev;  // none: the layout cannot type it
    bool shift = false;
    bool level_three = false;
};

TEST(LayoutKeys, FindsTheKeyAndTheFewestModifiersForEachCharacter) {
    const Case cases[] = {
        {"us", U'a', KEY_A},
        {"us", U'A', KEY_A, true},
        {"us", U'~', KEY_GRAVE, true},
        {"us", U'+', KEY_EQUAL, true},  // the main row's, not the keypad's
        {"us", U' ', KEY_SPACE},
        {"us", U'\t', KEY_TAB},
        {"us", U'\r', KEY_ENTER},
        {"us", U'é', std::nullopt},
        {"us", U'한', std::nullopt},
        {"us", U'ñ', std::nullopt},
        {"us", U'€', 435},  // only on the extra Euro key
        {"de", U'z', KEY_Y},
        {"de", U'Ä', KEY_APOSTROPHE, true},
        {"de", U'€', KEY_E, false, true},
        {"de", U'@', KEY_Q, false, true},
        {"kr", U'a', KEY_A},
        {"kr", U'한', std::nullopt},
        {"kr", U'ㅎ', std::nullopt},
        {"fr", U'a', KEY_Q},
        {"fr", U'é', 3},  // the 2 key, unshifted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " U+" + std::to_string(static_cast<unsigned>(c.c)));
        auto keymap = keymap_of(c.layout);
        ASSERT_TRUE(keymap);
        const LayoutKeys keys(keymap.get());
        const auto found = keys.key_for(c.c);
        ASSERT_EQ(found.has_value(), c.evdev.has_value());
        if (!found)
            continue;
        EXPECT_EQ(found->xkb_code - 8, *c.evdev);
        EXPECT_EQ(found->shift, c.shift);
        EXPECT_EQ(found->level_three, c.level_three);
        if (found->shift) {
            EXPECT_EQ(keys.shift_code(), 50u);  // Shift_L
        }
        if (found->level_three) {
            EXPECT_TRUE(keys.level_three_code().has_value());
        }
    }
}

}  // namespace
}  // namespace quillet::platform::wayland
