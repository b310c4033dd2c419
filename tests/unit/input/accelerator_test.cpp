/*
 * Checks the two readers of hotkey text: parse_accelerator, which yields a set of modifiers plus
 * one key or an error, and hotkey_display_html, which draws the same kind of text as keycaps. The
 * parser is strict about empty parts, order and names, while the display is lenient and draws
 * texts the parser refuses. Both take an optional PrimaryModifier that settles what "CmdOrCtrl"
 * stands for. Error texts and HTML are compared whole, so a change of wording or spacing shows up
 * here.
 */
#include "input/accelerator.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::input {
namespace {

// One accepted spelling and the value it must parse to. Many spellings may share one value, as
// "Ctrl+Enter" and "Ctrl+Return" do.
struct ParseCase {
    std::string_view text;
    Modifiers modifiers;
    Key key;
};

TEST(ParseAccelerator, ReadsModifiersAndKeyInAnyCaseAndSpacing) {
    // Blanks and tabs around each part are dropped, and a repeated modifier collapses, so
    // "Shift+Shift+K" equals "Shift+K". Modifiers may come in any order and may be absent. A key
    // can go by its code name or a short form: "5" and "Digit5", "Left" and "ArrowLeft", "-" for
    // Minus.
    const ParseCase cases[] = {
        {"CmdOrCtrl+Shift+Space", {Modifier::Control, Modifier::Shift}, Key::Space},
        {"  cmdorctrl + SHIFT +space ", {Modifier::Control, Modifier::Shift}, Key::Space},
        {"CommandOrControl+K", {Modifier::Control}, Key::KeyK},
        {"CommandOrCtrl+K", {Modifier::Control}, Key::KeyK},
        {"CmdOrControl+K", {Modifier::Control}, Key::KeyK},
        {"Command+K", {Modifier::Super}, Key::KeyK},
        {"Cmd+K", {Modifier::Super}, Key::KeyK},
        {"Super+K", {Modifier::Super}, Key::KeyK},
        {"Option+K", {Modifier::Alt}, Key::KeyK},
        {"Alt+K", {Modifier::Alt}, Key::KeyK},
        {"Control+K", {Modifier::Control}, Key::KeyK},
        {"ctrl+k", {Modifier::Control}, Key::KeyK},
        {"Shift + Alt + K", {Modifier::Shift, Modifier::Alt}, Key::KeyK},
        {"Shift+Shift+K", {Modifier::Shift}, Key::KeyK},
        {"Ctrl+Alt+Shift+Super+KeyZ",
         {Modifier::Control, Modifier::Alt, Modifier::Shift, Modifier::Super},
         Key::KeyZ},
        {"Ctrl+5", {Modifier::Control}, Key::Digit5},
        {"Ctrl+Digit5", {Modifier::Control}, Key::Digit5},
        {"Alt+F1", {Modifier::Alt}, Key::F1},
        {"Alt+f24", {Modifier::Alt}, Key::F24},
        {"Ctrl+Enter", {Modifier::Control}, Key::Enter},
        {"Ctrl+Return", {Modifier::Control}, Key::Enter},
        {"Ctrl+Tab", {Modifier::Control}, Key::Tab},
        {"Ctrl+Escape", {Modifier::Control}, Key::Escape},
        {"Ctrl+Esc", {Modifier::Control}, Key::Escape},
        {"Ctrl+ArrowUp", {Modifier::Control}, Key::ArrowUp},
        {"Ctrl+Left", {Modifier::Control}, Key::ArrowLeft},
        {"Ctrl+-", {Modifier::Control}, Key::Minus},
        {"Ctrl+NumpadEnter", {Modifier::Control}, Key::NumpadEnter},
        {"Space", {}, Key::Space},
        {"\tF5\t", {}, Key::F5},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        // Stops the test at a refused text, since value() below needs a parsed result.
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().to_string();
        EXPECT_EQ(parsed.value(), (Accelerator{c.modifiers, c.key})) << c.text;
    }
}

// The same text gives Control or Super depending on the second argument, and Shift is untouched by
// it. The table above passes no second argument and expects Control.
TEST(ParseAccelerator, CommandOrControlFollowsThePrimaryModifier) {
    auto linux_form = parse_accelerator("CmdOrCtrl+Shift+Space", PrimaryModifier::Control);
    auto command_form = parse_accelerator("CmdOrCtrl+Shift+Space", PrimaryModifier::Super);
    ASSERT_TRUE(linux_form.has_value());
    ASSERT_TRUE(command_form.has_value());
    EXPECT_EQ(linux_form.value().modifiers, (Modifiers{Modifier::Control, Modifier::Shift}));
    EXPECT_EQ(command_form.value().modifiers, (Modifiers{Modifier::Super, Modifier::Shift}));
}

TEST(ParseAccelerator, EveryKeyIsReachableByItsCodeName) {
    // Walks the enum by number, so it relies on Key running from 0 to MediaTrackPrevious without
    // gaps. A key added after MediaTrackPrevious would not be visited until this bound moves.
    for (int index = 0; index <= static_cast<int>(Key::MediaTrackPrevious); ++index) {
        const auto key = static_cast<Key>(index);
        // A round trip: key_name gives the name and the parser must lead back to the same key, so
        // a key added to only one of the two fails here.
        const std::string text = "Ctrl+" + std::string(key_name(key));
        auto parsed = parse_accelerator(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.value().key, key) << text;
    }
}

// Starts with the quote that closes the repeated input, so a case is built as opening words,
// input, then this tail.
constexpr std::string_view INVALID_FORMAT_TAIL =
    "\", an hotkey should have the modifiers first and only one main key, for example: "
    "\"Shift + Alt + K\"";

TEST(ParseAccelerator, ReportsTheFacilityErrors) {
    // Format and empty-part errors repeat the whole input untouched, so " Alt " keeps its blanks.
    // An unknown key is quoted as the trimmed part alone: "Hyper + K" reports "Hyper". Modifiers
    // without a key ("Ctrl+Shift"), a key before a modifier and two keys all count as a format
    // error. F25 is refused because the function keys end at F24.
    const std::pair<std::string_view, std::string> cases[] = {
        {"", "Found empty token while parsing hotkey: "},
        {"+", "Found empty token while parsing hotkey: +"},
        {"Ctrl+Shift+", "Found empty token while parsing hotkey: Ctrl+Shift+"},
        {"Ctrl++K", "Found empty token while parsing hotkey: Ctrl++K"},
        {"Ctrl+ +K", "Found empty token while parsing hotkey: Ctrl+ +K"},
        // The empty part wins over the misplaced key before it.
        {"K+Shift+", "Found empty token while parsing hotkey: K+Shift+"},
        {"K+Shift", "Invalid hotkey format: \"K+Shift" + std::string(INVALID_FORMAT_TAIL)},
        {"Ctrl+K+J", "Invalid hotkey format: \"Ctrl+K+J" + std::string(INVALID_FORMAT_TAIL)},
        {"Ctrl+Shift", "Invalid hotkey format: \"Ctrl+Shift" + std::string(INVALID_FORMAT_TAIL)},
        {" Alt ", "Invalid hotkey format: \" Alt " + std::string(INVALID_FORMAT_TAIL)},
        {"Ctrl+Foo", "Couldn't recognize \"Foo\" as a valid key for hotkey"},
        {"Hyper + K", "Couldn't recognize \"Hyper\" as a valid key for hotkey"},
        {"Ctrl+F25", "Couldn't recognize \"F25\" as a valid key for hotkey"},
        {"Ctrl+Digit", "Couldn't recognize \"Digit\" as a valid key for hotkey"},
        {"Ctrl+스페이스", "Couldn't recognize \"스페이스\" as a valid key for hotkey"},
    };
    for (const auto& [text, message] : cases) {
        auto parsed = parse_accelerator(text);
        ASSERT_TRUE(parsed.is_error()) << text;
        EXPECT_EQ(parsed.error().to_string(), message) << text;
    }
}

TEST(HotkeyDisplayHtml, DrawsKeycaps) {
    // Nothing is validated or merged here: "cmd+COMMAND" draws two keycaps, though the parser
    // would fold repeated modifiers. Empty parts are skipped, so " shift ++ k " draws two keycaps,
    // and a text with no parts left gets a placeholder. Unnamed parts are put in upper case,
    // beyond ASCII too (é becomes É), and HTML characters are escaped so that typed text cannot
    // become markup.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"CmdOrCtrl+Shift+Space", "<kbd>⌃ Ctrl</kbd> + <kbd>⇧ Shift</kbd> + <kbd>Space</kbd>"},
        {"cmd+COMMAND", "<kbd>⌘ Cmd</kbd> + <kbd>⌘ Cmd</kbd>"},
        {"ctrl+Control", "<kbd>⌃ Ctrl</kbd> + <kbd>⌃ Ctrl</kbd>"},
        {"alt+opt+Option", "<kbd>⌥ Option</kbd> + <kbd>⌥ Option</kbd> + <kbd>⌥ Option</kbd>"},
        {"Shift+<k>", "<kbd>⇧ Shift</kbd> + <kbd>&lt;K&gt;</kbd>"},
        {"a&\"b", "<kbd>A&amp;&quot;B</kbd>"},
        {" shift ++ k ", "<kbd>⇧ Shift</kbd> + <kbd>K</kbd>"},
        {"Ctrl+é", "<kbd>⌃ Ctrl</kbd> + <kbd>É</kbd>"},
        // Only "cmdorctrl" is a named keycap; its other spellings show as typed.
        {"CommandOrControl+f1", "<kbd>COMMANDORCONTROL</kbd> + <kbd>F1</kbd>"},
        {"", "<kbd>단축키</kbd>"},
        {"+", "<kbd>단축키</kbd>"},
        {" + ", "<kbd>단축키</kbd>"},
    };
    for (const auto& [text, html] : cases)
        EXPECT_EQ(hotkey_display_html(text), html) << text;
}

// The display must follow the same choice as the parser, or the keycap would show a modifier other
// than the one the hotkey listens for.
TEST(HotkeyDisplayHtml, CommandKeycapWhereCmdOrCtrlMeansCommand) {
    EXPECT_EQ(hotkey_display_html("CmdOrCtrl+Shift+Space", PrimaryModifier::Super),
              "<kbd>⌘ Cmd</kbd> + <kbd>⇧ Shift</kbd> + <kbd>Space</kbd>");
}

}  // namespace
}  // namespace quillet::input
