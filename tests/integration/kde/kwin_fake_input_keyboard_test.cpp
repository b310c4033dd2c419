// Typing on KWin with no input method: into a native Wayland window the keys of the user's layout
// through KWin's fake input (the test program is let in by a desktop entry, as Quillet's installed
// entry lets the program in); into an XWayland window X11 keys, chosen by the window in front
// (the session runs KWin's XWayland).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include <cstdlib>

#include "output/type_text.h"
#include "platform/linux/focused_window_keyboard.h"
#include "platform/linux/xtest_keyboard.h"
#include "platform/wayland/kwin_fake_input_keyboard.h"
#include "text_window.h"

namespace quillet::platform::wayland {
namespace {

void no_pause(std::chrono::nanoseconds) {}

TEST(KwinFakeInputKeyboard, TypesTheLayoutsCharactersAndRefusesAJobWithHangulWhole) {
    testing::TextWindow window(QUILLET_TEXT_WINDOW);
    auto keyboard = create_kwin_fake_input_keyboard();
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    window.focus();

    // Every printable ASCII character, a tab and line breaks of each kind.
    std::string ascii;
    for (char c = ' '; c <= '~'; ++c)
        ascii += c;
    const std::string text = "Meeting at 3 pm.\tRoom 42\r\nNext line\n" + ascii;
    auto typed = output::type_text(text, fast_forward, *keyboard, turn, no_pause);
    ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
    EXPECT_EQ(window.quiet_text(), "Meeting at 3 pm.\tRoom 42\nNext line\n" + ascii);

    // Hangul has no key on the layout: nothing of that job is typed, not even its Latin part,
    // and the cause says an input method is needed.
    window.focus();
    auto refused = output::type_text("Quillet 회의는 3시에 시작합니다.", fast_forward, *keyboard,
                                     turn, no_pause);
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error().has_message(TEXT_NEEDS_INPUT_METHOD)) << refused.error().to_string();
    EXPECT_EQ(window.quiet_text(), "");

    // The next job that the layout can type arrives.
    auto next = output::type_text("next job", fast_forward, *keyboard, turn, no_pause);
    ASSERT_FALSE(next.is_error()) << next.error().to_string();
    EXPECT_EQ(window.quiet_text(), "next job");
}

TEST(KdeKeyboard, TypesAnyTextIntoAnXWaylandWindowAndTheLayoutsKeysIntoANativeOne) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run with KWin's XWayland";
    auto keyboard = linux_desktop::create_focused_window_keyboard(
        linux_desktop::create_xtest_keyboard(), create_kwin_fake_input_keyboard());
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    const std::string korean = "안녕하세요, Quillet입니다. 3시 회의 — café ✓";

    // A native window first: KWin lets no Wayland window take the focus back by itself.
    testing::TextWindow native(QUILLET_TEXT_WINDOW);
    native.focus();
    auto refused = output::type_text(korean, fast_forward, *keyboard, turn, no_pause);
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error().has_message(TEXT_NEEDS_INPUT_METHOD)) << refused.error().to_string();
    auto latin = output::type_text("Quillet, 3 pm", fast_forward, *keyboard, turn, no_pause);
    ASSERT_FALSE(latin.is_error()) << latin.error().to_string();
    EXPECT_EQ(native.quiet_text(), "Quillet, 3 pm");

    // Then one on XWayland (GTK asked for its X11 backend), which takes the focus as it opens.
    ::setenv("GDK_BACKEND", "x11", 1);
    testing::TextWindow x11(QUILLET_TEXT_WINDOW);
    ::unsetenv("GDK_BACKEND");
    x11.focus();
    auto typed = output::type_text(korean, fast_forward, *keyboard, turn, no_pause);
    ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
    EXPECT_EQ(x11.quiet_text(), korean);
    EXPECT_EQ(native.quiet_text(), "Quillet, 3 pm") << "nothing more in the window behind";
}

}  // namespace
}  // namespace quillet::platform::wayland
