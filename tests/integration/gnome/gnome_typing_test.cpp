// Typing into a native Wayland GTK window on a headless GNOME Shell with IBus and ibus-hangul in
// Hangul mode, as on a default Korean GNOME desktop (tests/support/gnome_desktop.sh): through the
// input method, exactly, and the user's next keys compose Hangul again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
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

// The user leaves the overview and clicks into the window until it has the focus.
void click_into(testing::MutterKeyboard& keys, testing::TextWindow& window) {
    keys.leave_overview();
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

TEST(GnomeWayland, HangulModeTextArrivesExactlyAndTheNextKeysComposeHangul) {
    testing::MutterKeyboard keys;
    testing::IbusWatch engine;
    testing::TextWindow window(QUILLET_TEXT_WINDOW, {}, true);
    click_into(keys, window);
    ASSERT_TRUE(engine.wait_for_engine_focus());
    // ibus-hangul starts in Hangul mode here, as a Korean user keeps it (the session's
    // initial-input-mode). Keys typed before the shell has settled may go elsewhere (the
    // overview it opens again as its start-up ends): the user clicks back and types again
    // until the keys compose.
    // A loaded headless shell hands the composed text on late: it is awaited, not sampled.
    const auto composed = [&] {
        std::string typed;
        for (int i = 0; i < 100 && typed != "한 " && typed != "gks "; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            typed = window.text();
        }
        return typed;
    };
    bool hangul = false;
    for (int tries = 0; tries < 5 && !hangul; ++tries) {
        if (tries > 0)
            click_into(keys, window);
        window.focus();
        keys.type("gks ");
        const std::string typed = composed();
        hangul = typed == "한 ";
        if (!hangul)
            std::fprintf(stderr, "keys before the first job gave \"%s\"\n", typed.c_str());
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
