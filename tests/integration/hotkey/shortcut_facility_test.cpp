/*
 * Tests global shortcuts against a real X server, with the driver as a second client that presses
 * the keys and competes for grabs. The facility reports to a handler that appends each state to
 * `events`, and the tests run the main loop until enough have arrived. They cover key repeat, lock
 * keys, refused and changed shortcuts, and registering from another thread. A separate test walks
 * the table from keys to keysyms.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "desktop_driver.h"
#include "dictation/hotkey_registration.h"
#include "platform/linux/x11_key_map.h"
#include "platform/linux/x11_shortcut_facility.h"

namespace quillet::platform::linux_desktop {
namespace {

using test::DesktopDriver;
using test::run_main_loop_until;
using namespace std::chrono_literals;

// Modifiers come first, so they are down when the space is pressed; tap() releases in reverse, so
// they are also still down when it goes up.
const std::vector<KeySym> CTRL_SHIFT_SPACE = {XK_Control_L, XK_Shift_L, XK_space};

struct ShortcutFixture : ::testing::Test {
    DesktopDriver driver;
    std::unique_ptr<X11ShortcutFacility> facility;
    std::vector<ShortcutState> events;
    ShortcutHandler record = [this](ShortcutState state) { events.push_back(state); };

    void SetUp() override {
        ASSERT_NE(driver.display(), nullptr);
        auto created = X11ShortcutFacility::create();
        ASSERT_TRUE(created.has_value()) << created.error().to_string();
        facility = created.release_value();
    }

    // Waits for one press and one release more than there were.
    [[nodiscard]] bool await_press_and_release() {
        // The count is taken after the keys were sent, so this relies on events being recorded
        // only while the main loop runs.
        const std::size_t wanted = events.size() + 2;
        return run_main_loop_until([&] { return events.size() >= wanted; });
    }
};

const std::vector<ShortcutState> PRESS_RELEASE = {ShortcutState::Pressed, ShortcutState::Released};

TEST_F(ShortcutFixture, TellsPressFromReleaseAndIgnoresRepeats) {
    driver.use_fast_auto_repeat();
    // The server really repeats a held key here, or the test below would prove nothing.
    ASSERT_GE(driver.count_presses_while_held(XK_F9, 150ms), 3);
    ASSERT_TRUE(facility->register_shortcut("CmdOrCtrl+Shift+Space", record).has_value());

    // The wrong modifiers first: the grab must not take them.
    driver.tap({XK_Control_L, XK_space});
    driver.press(XK_Control_L);
    driver.press(XK_Shift_L);
    driver.press(XK_space);
    // Held long enough for a dozen repeats, all read by the facility meanwhile.
    (void)run_main_loop_until([] { return false; }, 150ms);
    driver.release(XK_space);
    driver.release(XK_Shift_L);
    driver.release(XK_Control_L);

    // Waits for at least two events, then compares the whole list, so a recorded repeat or a
    // reaction to Ctrl+Space shows up as an extra entry.
    ASSERT_TRUE(run_main_loop_until([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, PRESS_RELEASE);
}

// X matches a passive grab against the exact modifier state, and Num Lock and Caps Lock are part
// of that state. A grab for Ctrl+Shift alone would therefore miss the key while either is on.
TEST_F(ShortcutFixture, WorksWithTheLockKeysOn) {
    ASSERT_TRUE(facility->register_shortcut("Ctrl+Shift+Space", record).has_value());
    driver.tap({XK_Num_Lock});
    driver.tap({XK_Caps_Lock});
    driver.tap(CTRL_SHIFT_SPACE);
    // Kept in a variable, because an assertion here would leave the test with both locks still on
    // for the tests after it.
    const bool delivered = await_press_and_release();
    driver.tap({XK_Num_Lock});
    driver.tap({XK_Caps_Lock});
    ASSERT_TRUE(delivered);
    EXPECT_EQ(events, PRESS_RELEASE);
}

TEST_F(ShortcutFixture, AGrabHeldByAnotherClientIsRefused) {
    ASSERT_TRUE(driver.grab(XK_k, ControlMask | Mod1Mask));
    auto registered = facility->register_shortcut("Ctrl+Alt+K", record);
    ASSERT_TRUE(registered.is_error());
    // message() is the short text alone, while to_string() adds the cause. rfind with position 0
    // can match only at the start, which makes it a prefix check.
    EXPECT_EQ(registered.error().message(), "failed to register global shortcut");
    EXPECT_EQ(registered.error().to_string().rfind(
                  "failed to register global shortcut: XGrabKey: BadAccess", 0),
              0u)
        << registered.error().to_string();
}

TEST_F(ShortcutFixture, FailedChangeKeepsTheOldHotkeyWorking) {
    Guarded<std::string> current{std::string("CmdOrCtrl+Shift+Space")};
    ASSERT_TRUE(dictation::register_hotkey(*facility, current.get(), record).has_value());
    ASSERT_TRUE(driver.grab(XK_k, ControlMask | Mod1Mask));

    // Two ways to fail: the first shortcut is held by the driver, the second names no key after
    // its modifiers. Both must leave the stored name and the working grab as they were.
    for (std::string_view refused : {"Ctrl+Alt+K", "Ctrl+Shift+"}) {
        auto changed = dictation::change_hotkey(*facility, current, refused, record);
        ASSERT_TRUE(changed.is_error()) << refused;
        EXPECT_EQ(changed.error().message(), "failed to register global shortcut");
        EXPECT_EQ(current.get(), "CmdOrCtrl+Shift+Space");

        // Emptied for each round, so that the comparison sees exactly one press and one release.
        events.clear();
        driver.tap(CTRL_SHIFT_SPACE);
        ASSERT_TRUE(await_press_and_release()) << refused;
        EXPECT_EQ(events, PRESS_RELEASE);
    }
}

TEST_F(ShortcutFixture, ChangeMovesTheGrab) {
    Guarded<std::string> current{std::string("CmdOrCtrl+Shift+Space")};
    ASSERT_TRUE(dictation::register_hotkey(*facility, current.get(), record).has_value());
    ASSERT_TRUE(dictation::change_hotkey(*facility, current, "Alt+F7", record).has_value());
    EXPECT_EQ(current.get(), "Alt+F7");

    driver.tap(CTRL_SHIFT_SPACE);  // no longer ours
    driver.tap({XK_Alt_L, XK_F7});
    ASSERT_TRUE(await_press_and_release());
    EXPECT_EQ(events, PRESS_RELEASE);

    // Released for other clients too.
    EXPECT_TRUE(facility->unregister_all().has_value());
    // X errors arrive asynchronously, so the trap has to be in place before the grab; its sync
    // then brings in any error. A grab still held by the facility would show as BadAccess.
    X11ErrorTrap trap(driver.display());
    XGrabKey(driver.display(), XKeysymToKeycode(driver.display(), XK_F7), Mod1Mask,
             DefaultRootWindow(driver.display()), False, GrabModeAsync, GrabModeAsync);
    EXPECT_EQ(trap.sync(), std::nullopt);
}

// The main thread keeps its loop running while the other thread registers, and joins only
// afterwards; a join first would stop the loop that the registration goes through.
TEST_F(ShortcutFixture, RegistersFromAnotherThreadThroughTheMainLoop) {
    std::optional<ErrorOr<void>> result;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        result = facility->register_shortcut("Ctrl+Shift+Space", record);
        returned = true;
        // Wakes the main loop so that it looks at `returned` now; setting the flag alone would not
        // end a blocked iteration.
        g_main_context_wakeup(nullptr);
    });
    const bool answered = run_main_loop_until([&] { return returned.load(); });
    caller.join();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(result->has_value());

    driver.tap(CTRL_SHIFT_SPACE);
    ASSERT_TRUE(await_press_and_release());
    EXPECT_EQ(events, PRESS_RELEASE);
}

TEST(X11KeyMap, EveryKeyHasAKeysym) {
    // Goes through the enumeration by number, so it relies on the values being contiguous from 0
    // and on MediaTrackPrevious being the last.
    for (int index = 0; index <= static_cast<int>(input::Key::MediaTrackPrevious); ++index) {
        const auto key = static_cast<input::Key>(index);
        EXPECT_NE(keysym_for(key), static_cast<KeySym>(NoSymbol)) << input::key_name(key);
    }
    // Letters map to the unshifted keysym, and the keypad digits to their own keysyms rather than
    // those of the top row.
    EXPECT_EQ(keysym_for(input::Key::KeyK), static_cast<KeySym>(XK_k));
    EXPECT_EQ(keysym_for(input::Key::Digit7), static_cast<KeySym>(XK_7));
    EXPECT_EQ(keysym_for(input::Key::F24), static_cast<KeySym>(XK_F24));
    EXPECT_EQ(keysym_for(input::Key::Numpad9), static_cast<KeySym>(XK_KP_9));
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
