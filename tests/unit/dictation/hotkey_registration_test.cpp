/*
 * Checks how the global hotkey is registered and exchanged at run time. A change goes through the
 * facility in a fixed order: drop the registrations, register the new text, and on failure
 * register the previous text again. The current text lives in a guarded string that is replaced
 * only after success. The fake facility logs each call and keeps the handlers that are registered,
 * so the tests can compare both the order of calls and the final state.
 */
#include "dictation/hotkey_registration.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/accelerator.h"

namespace quillet::dictation {
namespace {

using platform::ShortcutHandler;
using platform::ShortcutState;

// Records the calls; parses with the real parser, and refuses combinations "held by
// another application" the way the desktop would.
class RecordingShortcutFacility final : public platform::ShortcutFacility {
  public:
    std::vector<std::string> calls;
    std::map<std::string, ShortcutHandler> registered;
    std::set<std::string> held_elsewhere;
    bool unregister_fails = false;

    // The call is logged before anything can fail, so refused attempts appear in the list too.
    // Parsing comes before the held-elsewhere check, and a handler is stored only when both pass.
    ErrorOr<void> register_shortcut(std::string_view accelerator,
                                    ShortcutHandler handler) override {
        calls.push_back("register " + std::string(accelerator));
        auto parsed = input::parse_accelerator(accelerator);
        if (parsed.is_error())
            return Error(std::string(platform::REGISTER_SHORTCUT_FAILED), parsed.release_error());
        if (held_elsewhere.contains(std::string(accelerator)))
            return Error(std::string(platform::REGISTER_SHORTCUT_FAILED), "held by another client");
        registered[std::string(accelerator)] = std::move(handler);
        return {};
    }

    ErrorOr<void> unregister_all() override {
        calls.push_back("unregister all");
        // A failing call leaves the registered handlers in place, as the early return skips the
        // clear.
        if (unregister_fails)
            return Error(std::string(platform::UNREGISTER_SHORTCUTS_FAILED), "connection lost");
        registered.clear();
        return {};
    }

    // The texts come out in the map's sorted order, not in the order of registration.
    std::vector<std::string> registered_texts() const {
        std::vector<std::string> texts;
        for (const auto& [text, handler] : registered)
            texts.push_back(text);
        return texts;
    }
};

struct HotkeyFixture : ::testing::Test {
    RecordingShortcutFacility facility;
    Guarded<std::string> current{std::string("CmdOrCtrl+Shift+Space")};
    std::vector<ShortcutState> events;
    // Captures the fixture, so an event delivered through the facility ends up in the list above.
    ShortcutHandler handler = [this](ShortcutState state) { events.push_back(state); };

    void SetUp() override {
        // Each test begins with the default hotkey registered. The log is cleared afterwards so
        // that it holds only the calls the test itself causes.
        ASSERT_TRUE(register_hotkey(facility, current.get(), handler).has_value());
        facility.calls.clear();
    }
};

TEST_F(HotkeyFixture, UnchangedTextTouchesNothing) {
    EXPECT_TRUE(change_hotkey(facility, current, "CmdOrCtrl+Shift+Space", handler).has_value());
    EXPECT_TRUE(facility.calls.empty());

    // Not even when the start-up registration had failed: the text alone decides.
    facility.registered.clear();
    EXPECT_TRUE(change_hotkey(facility, current, "CmdOrCtrl+Shift+Space", handler).has_value());
    EXPECT_TRUE(facility.calls.empty());
}

TEST_F(HotkeyFixture, ChangeReplacesTheRegistrationAndTheCurrentText) {
    ASSERT_TRUE(change_hotkey(facility, current, "Alt+K", handler).has_value());

    EXPECT_EQ(facility.calls, (std::vector<std::string>{"unregister all", "register Alt+K"}));
    EXPECT_EQ(facility.registered_texts(), std::vector<std::string>{"Alt+K"});
    EXPECT_EQ(current.get(), "Alt+K");
    // Invokes the stored handler directly, to show that the new registration carries the handler
    // given to the change.
    facility.registered.at("Alt+K")(ShortcutState::Pressed);
    EXPECT_EQ(events, std::vector<ShortcutState>{ShortcutState::Pressed});
}

TEST_F(HotkeyFixture, FailedChangeRestoresThePreviousHotkey) {
    facility.held_elsewhere.insert("Ctrl+Alt+T");
    // Two texts fail in the parser, one on an empty token and one on an unknown key; the third
    // parses but is held elsewhere. All of them must end in the same restored state.
    const struct {
        std::string_view text;
        std::string chain;
    } cases[] = {
        {"Ctrl+Shift+",
         "failed to register global shortcut: Found empty token while parsing hotkey: Ctrl+Shift+"},
        {"Ctrl+Nope",
         "failed to register global shortcut: Couldn't recognize \"Nope\" as a valid key for "
         "hotkey"},
        {"Ctrl+Alt+T", "failed to register global shortcut: held by another client"},
    };
    // The cases share one fixture. This works because each failed change puts the default hotkey
    // back, so the next case starts from the same state.
    for (const auto& c : cases) {
        facility.calls.clear();
        auto changed = change_hotkey(facility, current, c.text, handler);

        ASSERT_TRUE(changed.is_error()) << c.text;
        // The message holds only the outermost error, while the string form appends the cause
        // after a colon.
        EXPECT_EQ(changed.error().message(), "failed to register global shortcut");
        EXPECT_EQ(changed.error().to_string(), c.chain);
        EXPECT_EQ(facility.calls,
                  (std::vector<std::string>{"unregister all", "register " + std::string(c.text),
                                            "register CmdOrCtrl+Shift+Space"}));
        EXPECT_EQ(facility.registered_texts(), std::vector<std::string>{"CmdOrCtrl+Shift+Space"});
        EXPECT_EQ(current.get(), "CmdOrCtrl+Shift+Space");
    }
}

TEST_F(HotkeyFixture, FailedUnregisterStopsTheChange) {
    facility.unregister_fails = true;
    auto changed = change_hotkey(facility, current, "Alt+K", handler);

    ASSERT_TRUE(changed.is_error());
    EXPECT_EQ(changed.error().message(), "failed to unregister shortcuts");
    // No register call follows: with the old registration possibly still active, the change ends
    // here and the current text stays.
    EXPECT_EQ(facility.calls, std::vector<std::string>{"unregister all"});
    EXPECT_EQ(current.get(), "CmdOrCtrl+Shift+Space");
}

}  // namespace
}  // namespace quillet::dictation
