// Typing on a headless GNOME Shell with no input method (tests/support/gnome_desktop.sh with
// GNOME_INPUT_METHOD=none and its XWayland): GNOME takes keys for native windows from no
// ordinary program, so a job for one is refused and the user told; an XWayland window gets X11
// keys, exact for any character.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "click_into.h"
#include "mutter_keyboard.h"
#include "output/type_text.h"
#include "platform/keyboard.h"
#include "platform/linux/focused_window_keyboard.h"
#include "platform/linux/input_method/input_method_keyboard.h"
#include "platform/linux/xtest_keyboard.h"
#include "text_window.h"
#include "typing_cases.h"

namespace quillet::output {
namespace {

const Sleep NO_PAUSES = [](std::chrono::nanoseconds) {};

// The keyboard the program builds on GNOME.
std::unique_ptr<platform::Keyboard> gnome_keyboard() {
    using namespace platform::linux_desktop;
    return input_method::create_input_method_keyboard(
        create_focused_window_keyboard(create_xtest_keyboard(), create_input_method_only_keys()));
}

TEST(GnomeWithoutInputMethod, ANativeWindowIsRefusedAndAnXWaylandWindowGetsEveryCharacter) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run with the shell's XWayland";
    testing::MutterKeyboard keys;
    // The headless seat gets its keyboard with the first key sent: before any window shows, as
    // on a user's seat.
    keys.tap(KEY_LEFTSHIFT);
    auto keyboard = gnome_keyboard();
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    {
        ::setenv("GDK_BACKEND", "wayland", 1);
        testing::TextWindow native(QUILLET_TEXT_WINDOW);
        ::unsetenv("GDK_BACKEND");
        testing::click_into(keys, native);
        for (const char* text : {"Quillet, 3 pm", "회의는 3시에 시작합니다."}) {
            SCOPED_TRACE(text);
            auto refused = type_text(text, fast_forward, *keyboard, turn, NO_PAUSES);
            ASSERT_TRUE(refused.is_error());
            EXPECT_TRUE(refused.error().has_message(platform::TEXT_NEEDS_INPUT_METHOD))
                << refused.error().to_string();
        }
        EXPECT_EQ(native.quiet_text(), "") << "nothing of a refused job typed";
        // The user's own keys still arrive: the window had the focus all along.
        keys.type("ok");
        EXPECT_EQ(native.quiet_text(), "ok");
    }
    ::setenv("GDK_BACKEND", "x11", 1);
    testing::TextWindow x11(QUILLET_TEXT_WINDOW);
    ::unsetenv("GDK_BACKEND");
    testing::click_into(keys, x11);
    const auto cases = testing::typing_cases_and_long_line();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        x11.focus();
        auto typed = type_text(c.text, fast_forward, *keyboard, turn, NO_PAUSES);
        ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
        EXPECT_EQ(x11.quiet_text(), c.expected.empty() ? c.text : c.expected);
    }
}

}  // namespace
}  // namespace quillet::output
