// Typing into a native Wayland GTK window on a headless GNOME Shell with IBus and ibus-hangul in
// Hangul mode, as on a default Korean GNOME desktop (tests/support/gnome_desktop.sh): through the
// input method, exactly, and the user's next keys compose Hangul again.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "ibus_watch.h"
#include "mutter_keyboard.h"
#include "output/type_text.h"
#include "platform/linux/input_method/input_method_keyboard.h"
#include "platform/linux/xtest_keyboard.h"
#include "text_window.h"
#include "typing_cases.h"

namespace quillet::output {
namespace {

const Sleep NO_PAUSES = [](std::chrono::nanoseconds) {};

TEST(GnomeWayland, HangulModeTextArrivesExactlyAndTheNextKeysComposeHangul) {
    testing::MutterKeyboard keys;
    testing::IbusWatch engine;
    testing::TextWindow window(QUILLET_TEXT_WINDOW, {}, true);
    {
        // The user clicks into the window once it shows.
        std::atomic<bool> focused{false};
        std::thread clicks([&] {
            while (!focused) {
                keys.click();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        window.focus();
        focused = true;
        clicks.join();
    }
    ASSERT_TRUE(engine.wait_for_engine_focus());
    // The shell may pass the first keys after the focus to the window, not to IBus: the user
    // presses the switch again when the mode has not changed.
    bool hangul = false;
    for (int tries = 0; tries < 5 && !hangul; ++tries) {
        keys.shift_space();
        hangul = engine.wait_for_hangul_mode(2);
    }
    ASSERT_TRUE(hangul);
    // No X server: only the input method can type here.
    auto keyboard = platform::linux_desktop::input_method::create_input_method_keyboard(
        platform::linux_desktop::create_xtest_keyboard());
    auto cases = testing::typing_cases();
    cases.push_back({testing::LONG_MIXED_LINE, ""});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        window.focus();
        std::atomic<bool> fast_forward{false};
        std::mutex turn;
        auto typed = type_text(c.text, fast_forward, *keyboard, turn, NO_PAUSES);
        ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
        keys.type("gks ");
        EXPECT_EQ(window.quiet_text(), (c.expected.empty() ? c.text : c.expected) + "한 ");
    }
}

}  // namespace
}  // namespace quillet::output
