/*
 * Checks what the reader of selected text returns for real windows in other processes. Each test
 * starts a window, brings it to the front, sets a selection by command and then compares the
 * result. Two sources are covered: the PRIMARY selection, which counts only while its owner is the
 * active application, and the accessibility bus, which is asked by process id.
 */
#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include "desktop_driver.h"
#include "platform/linux/selected_text_linux.h"

namespace quillet::platform::linux_desktop {
namespace {

using test::DesktopDriver;
using test::run_main_loop_until;
using test::TestWindow;
using namespace std::chrono_literals;

// The driver's display is checked first, so a missing X server fails the setup before any window
// is started.
struct SelectedTextFixture : ::testing::Test {
    DesktopDriver driver;
    std::unique_ptr<LinuxSelectedText> selected;

    void SetUp() override {
        ASSERT_NE(driver.display(), nullptr);
        // Generous limits: the test windows share a loaded machine.
        auto created = LinuxSelectedText::create(
            {.accessibility_call = 3s, .accessibility_search = 5s, .primary_selection = 5s});
        ASSERT_TRUE(created.has_value()) << created.error().to_string();
        selected = created.release_value();
    }

    [[nodiscard]] bool bring_to_front(TestWindow& window) {
        return test::bring_to_front(driver, window);
    }
};

TEST_F(SelectedTextFixture, ReadsThePrimarySelectionOfTheActiveApplicationOnly) {
    // Without the accessibility bridge only the PRIMARY selection can tell.
    TestWindow editor(
        {.instance = "editor", .class_name = "Editor", .text = "받아쓰기 hello world"});
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(bring_to_front(editor));
    TestWindow other({.instance = "other", .class_name = "Other", .text = "nothing selected"});
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(bring_to_front(other));

    ASSERT_TRUE(bring_to_front(editor));
    // Offsets count characters, not bytes: 0 to 4 covers the four Korean syllables, which take 12
    // bytes in UTF-8. Position 4 is the space, so 5 to 10 is "hello".
    ASSERT_TRUE(editor.command("select 0 4"));
    EXPECT_EQ(selected->selected_text(), "받아쓰기");
    ASSERT_TRUE(editor.command("select 5 10"));
    EXPECT_EQ(selected->selected_text(), "hello");

    // The editor still owns PRIMARY, but the user is in another application.
    ASSERT_TRUE(bring_to_front(other));
    EXPECT_EQ(selected->selected_text(), std::nullopt);
}

TEST_F(SelectedTextFixture, NothingWhenNoOneOwnsASelection) {
    TestWindow editor({.instance = "editor", .class_name = "Editor", .text = "plain"});
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(bring_to_front(editor));
    // None as the owner clears PRIMARY for the whole server, and the sync makes that take effect
    // before the read.
    XSetSelectionOwner(driver.display(), XA_PRIMARY, None, CurrentTime);
    XSync(driver.display(), False);
    EXPECT_EQ(selected->selected_text(), std::nullopt);
}

TEST_F(SelectedTextFixture, ReadsTheFocusedFieldThroughTheAccessibilityBus) {
    ASSERT_TRUE(run_main_loop_until([&] { return selected->accessibility_ready(); }, 10s))
        << "the session bus did not start the accessibility bus";
    TestWindow editor({.instance = "editor",
                       .class_name = "Editor",
                       .text = "select me please",
                       .accessibility = true});
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(bring_to_front(editor));

    // In "select me please" the characters 7 and 8 are "me"; the end offset is exclusive.
    ASSERT_TRUE(editor.command("select 7 9"));
    // Read twice: the first call sets AT-SPI up, and an application's tree may still be
    // registering with the bus right after start.
    (void)selected->selected_text();
    // Asking the bus directly shows where the text comes from; selected_text() alone could also
    // have answered from PRIMARY.
    auto accessible = read_accessible_selection(static_cast<unsigned int>(editor.pid()), 2s);
    EXPECT_EQ(accessible.kind, AccessibleSelection::Kind::Selection);
    EXPECT_EQ(accessible.text, "me");
    EXPECT_EQ(selected->selected_text(), "me");

    // Equal offsets leave only a caret. That must come back as NoSelection, and selected_text()
    // must then give nothing rather than the earlier "me".
    ASSERT_TRUE(editor.command("select 3 3"));
    EXPECT_EQ(read_accessible_selection(static_cast<unsigned int>(editor.pid()), 2s).kind,
              AccessibleSelection::Kind::NoSelection);
    EXPECT_EQ(selected->selected_text(), std::nullopt);
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
