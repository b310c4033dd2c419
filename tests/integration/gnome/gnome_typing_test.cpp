// Typing into native Wayland GTK and Qt 5 windows on a headless GNOME Shell with IBus and
// ibus-hangul in Hangul mode, as on a default Korean GNOME desktop (tests/support/gnome_desktop.sh): through the
// input method, exactly, and the user's next keys compose Hangul again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "click_into.h"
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

using testing::click_into;

// Until the user's keys "gks " compose "한 " in the window. Keys typed before the shell has
// settled may go elsewhere (the overview it opens again as its start-up ends): the user clicks
// back and types again until the keys compose.
bool keys_compose_hangul(testing::MutterKeyboard& keys, testing::TextWindow& window) {
    // A loaded headless shell hands the composed text on late: it is awaited, not sampled.
    const auto composed = [&] {
        std::string typed;
        for (int i = 0; i < 100 && typed != "한 " && typed != "gks "; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            typed = window.text();
        }
        return typed;
    };
    for (int tries = 0; tries < 5; ++tries) {
        if (tries > 0)
            click_into(keys, window);
        window.focus();
        keys.type("gks ");
        const std::string typed = composed();
        if (typed == "한 ")
            return true;
        std::fprintf(stderr, "keys before the first job gave \"%s\"\n", typed.c_str());
    }
    return false;
}

// The typing table and the long mixed line into the focused window, each job followed by the
// user's own keys, which compose Hangul again. Should the shell open its overview over the window
// during a case (it takes the keys), the user leaves it, clicks back and dictates that case again;
// any other loss of the text fails, with what the shell and IBus had focused.
void type_the_table(testing::MutterKeyboard& keys, testing::IbusWatch& engine,
                    testing::TextWindow& window) {
    // No X server: only the input method can type here.
    auto keyboard = platform::linux_desktop::input_method::create_input_method_keyboard(
        platform::linux_desktop::create_xtest_keyboard());
    const auto cases = testing::typing_cases_and_long_line();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string expected = (c.expected.empty() ? c.text : c.expected) + "한 ";
        for (int attempt = 0;; ++attempt) {
            window.focus();
            std::atomic<bool> fast_forward{false};
            std::mutex turn;
            auto typed = type_text(c.text, fast_forward, *keyboard, turn, NO_PAUSES);
            std::string shown;
            if (!typed.is_error()) {
                keys.type("gks ");
                shown = window.quiet_text();
                if (shown == expected)
                    break;
            }
            const bool overview = keys.overview_active();
            std::fprintf(stderr, "lost text: overview %s, IBus focused %s\n",
                         overview ? "open" : "closed", engine.focused_context().c_str());
            if (overview && attempt == 0) {
                click_into(keys, window);
                continue;
            }
            ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
            EXPECT_EQ(shown, expected);
            break;
        }
    }
}

// The window of `script` clicked into, the user's keys composing Hangul in it, then the table.
void type_the_table_into(const char* script) {
    testing::MutterKeyboard keys;
    testing::IbusWatch engine;
    testing::TextWindow window(script, {}, true);
    click_into(keys, window);
    ASSERT_TRUE(engine.wait_for_engine_focus());
    ASSERT_TRUE(keys_compose_hangul(keys, window));
    type_the_table(keys, engine, window);
}

// ibus-hangul starts in Hangul mode here, as a Korean user keeps it (the session's
// initial-input-mode).
TEST(GnomeWayland, HangulModeTextArrivesExactlyAndTheNextKeysComposeHangul) {
    type_the_table_into(QUILLET_TEXT_WINDOW);
}

// A Qt 5 application as a native Wayland window. GNOME Shell speaks no text-input protocol Qt 5
// knows, so Qt applications take IBus through its own module, which a GNOME desktop with IBus
// names (QT_IM_MODULE=ibus): the text goes straight to the application, past the shell.
TEST(GnomeWayland, QtWindowGetsTheTextThroughItsIbusModule) {
    ASSERT_EQ(::setenv("QT_QPA_PLATFORM", "wayland", 1), 0);
    ASSERT_EQ(::setenv("QT_IM_MODULE", "ibus", 1), 0);
    type_the_table_into(QUILLET_QT_TEXT_WINDOW);
}

}  // namespace
}  // namespace quillet::output
