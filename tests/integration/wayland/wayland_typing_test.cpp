// Real typing into a GTK text field running natively under a real wlroots compositor (the
// headless sway of tests/support/sway_desktop.sh), through the virtual-keyboard protocol.
#include <mutex>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>
#include <memory>
#include <string>

#include "bare_compositor.h"
#include "core/text.h"
#include "output/type_text.h"
#include "platform/linux/input_method/input_method_keyboard.h"
#include "platform/wayland/wayland_virtual_keyboard.h"
#include "ibus_watch.h"
#include "stand_in_keyboard.h"
#include "support/scoped_env.h"
#include "text_window.h"
#include "typing_cases.h"

namespace quillet::output {
namespace {

const Sleep NO_PAUSES = [](std::chrono::nanoseconds) {};

class WaylandTyping : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_seat = new testing::StandInKeyboard;
        s_window = new testing::TextWindow(QUILLET_TEXT_WINDOW);
    }
    static void TearDownTestSuite() {
        delete s_window;
        s_window = nullptr;
        delete s_seat;
        s_seat = nullptr;
    }

    std::string type_into_window(const std::string& text, ErrorOr<void>* result = nullptr,
                                 const Sleep& sleep = NO_PAUSES) {
        s_window->focus();
        std::atomic<bool> fast_forward{false};
        std::mutex turn;
        auto typed = type_text(text, fast_forward, *m_keyboard, turn, sleep);
        if (result)
            *result = typed;
        else
            EXPECT_FALSE(typed.is_error()) << typed.error().to_string();
        return s_window->text();
    }

    static inline testing::StandInKeyboard* s_seat = nullptr;
    static inline testing::TextWindow* s_window = nullptr;
    std::unique_ptr<platform::Keyboard> m_keyboard =
        platform::wayland::create_wayland_virtual_keyboard();
};

TEST_F(WaylandTyping, EveryKindOfTextArrivesExactly) {
    for (const auto& c : testing::typing_cases()) {
        const std::string expected = c.expected.empty() ? c.text : c.expected;
        EXPECT_EQ(type_into_window(c.text), expected);
    }
    EXPECT_EQ(type_into_window(testing::LONG_MIXED_LINE), testing::LONG_MIXED_LINE);
}

// Clusters of several code points must arrive code point for code point, in order: a lost or
// reordered joiner, selector or mark changes what the user sees.
TEST_F(WaylandTyping, GraphemeClustersArriveWhole) {
    const std::string clusters[] = {
        "👨‍👩‍👧‍👦 family",    // ZWJ sequence of four people
        "🏳️‍🌈 🏴‍☠️ flags",  // variation selector and ZWJ
        "🇰🇷🇯🇵🇺🇸 three flags",                  // regional indicator pairs back to back
        "👍🏽👋🏿 tones",              // skin-tone modifiers
        "1️⃣ #️⃣ keycaps",             // keycap sequences
        "e\u0301\u0323 a\u030A\u0328",         // stacked combining marks
        "क्षि ก่ำ",                              // Devanagari conjunct, Thai tone mark
        "한\u11AB\u11AF 가\u302E",             // conjoining jamo and a Hangul tone mark
    };
    for (const auto& text : clusters)
        EXPECT_EQ(type_into_window(text), text);
}

TEST_F(WaylandTyping, PacedTypingWithRealPauses) {
    const std::string text = "천천히 한 단어씩 typed word by word.";
    EXPECT_EQ(type_into_window(text, nullptr, sleep_for_real), text);
}

TEST_F(WaylandTyping, HeldCtrlShiftDoNotTurnTextIntoShortcuts) {
    s_window->focus();
    s_seat->hold_ctrl_shift(true);
    std::atomic<bool> fast_forward{false};
    const std::string text = "select all? a c v z 안녕 Hello";
    std::mutex turn;
    auto typed = type_text(text, fast_forward, *m_keyboard, turn, NO_PAUSES);
    s_seat->hold_ctrl_shift(false);
    ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
    EXPECT_EQ(s_window->text(), text);
}

TEST_F(WaylandTyping, AnUntypeableCharacterFailsItsWholeRun) {
    ErrorOr<void> result;
    EXPECT_EQ(type_into_window("first second\u0007third", &result), "first");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "failed creating event to enter the text");
    EXPECT_NE(result.error().to_string().find("U+0007"), std::string::npos)
        << result.error().to_string();
}

TEST_F(WaylandTyping, TenThousandCharacterBatch) {
    // Line breaks keep the field's paragraphs short, as in the X11 test of the same batch.
    std::string text;
    for (int i = 0; text::char_count(text) < 10'000; ++i)
        text += (i % 4 == 3 ? "문장 " + std::to_string(i) + "번, typed fast!\n"
                            : " 받아쓰기 dictation 😀");
    std::u32string characters;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = text::decode_utf8(text, offset);
        characters += decoded->code_point;
        offset += decoded->length;
    }
    characters.resize(10'000);
    std::string batch;
    for (char32_t c : characters)
        text::append_utf8(batch, c);
    EXPECT_EQ(type_into_window(batch), batch);
}

TEST(WaylandKeyboardOpen, ErrorTexts) {
    auto keyboard = platform::wayland::create_wayland_virtual_keyboard();
    testing::ScopedEnv env;
    {
        env.set("WAYLAND_DISPLAY", "quillet-no-such-display");
        auto opened = keyboard->open();
        ASSERT_TRUE(opened.is_error());
        EXPECT_EQ(opened.error().message(),
                  "no connection could be established: (failed creating event source)");
    }
    {
        testing::BareCompositor without_virtual_keyboards;
        env.set("WAYLAND_DISPLAY", without_virtual_keyboards.socket());
        std::atomic<bool> fast_forward{false};
        std::mutex turn;
        auto typed = type_text("hello", fast_forward, *keyboard, turn);
        ASSERT_TRUE(typed.is_error());
        EXPECT_EQ(typed.error().message(), "이 데스크톱은 가상 키보드를 지원하지 않아요");
    }
}

}  // namespace
}  // namespace quillet::output

namespace quillet::output {
namespace {

// IBus with ibus-hangul in Hangul mode on a Wayland desktop (the test runs under
// tests/support/input_method.sh ibus): the text goes through the input method, exactly, and the
// user's next keys compose Hangul again.
TEST(WaylandInputMethod, HangulModeTextArrivesExactly) {
    if (std::string(std::getenv("GTK_IM_MODULE") ?: "") != "ibus")
        GTEST_SKIP() << "run under tests/support/input_method.sh ibus";
    testing::StandInKeyboard seat(testing::StandInKeyboard::Layout::Us);
    testing::TextWindow window(QUILLET_TEXT_WINDOW, {}, true);
    testing::IbusWatch engine;
    auto keyboard = platform::linux_desktop::input_method::create_input_method_keyboard(
        platform::wayland::create_wayland_virtual_keyboard());
    window.focus();
    seat.shift_space();
    ASSERT_TRUE(engine.wait_for_hangul_mode());
    const auto cases = testing::typing_cases_and_long_line();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        window.focus();
        std::atomic<bool> fast_forward{false};
        std::mutex turn;
        auto typed = type_text(c.text, fast_forward, *keyboard, turn, NO_PAUSES);
        ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
        seat.type("gks ");
        EXPECT_EQ(window.quiet_text(), (c.expected.empty() ? c.text : c.expected) + "한 ");
    }
}

}  // namespace
}  // namespace quillet::output
