// The frontmost application under a real wlroots compositor, through foreign-toplevel
// management: it follows the focus as the compositor moves it between two native windows.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/wayland/foreign_toplevel_workspace.h"
#include "stand_in_keyboard.h"
#include "support/scoped_env.h"
#include "text_window.h"

namespace quillet::platform::wayland {
namespace {

namespace fs = std::filesystem;

void swaymsg(const std::string& command) {
    const std::string line = "swaymsg '" + command + "' >/dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

class WaylandWorkspace : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A desktop entry for one of the two windows, found through XDG_DATA_HOME, with an
        // icon file of the project's own.
        s_data = new fs::path(fs::temp_directory_path() /
                              ("quillet-wl-data-" + std::to_string(::getpid())));
        fs::create_directories(*s_data / "applications");
        std::ofstream(*s_data / "applications" / "org.quillet.TestEditor.desktop")
            << "[Desktop Entry]\nType=Application\nName=시험 편집기\nExec=true\nIcon="
            << QUILLET_TEST_ICON << "\n";
        ::setenv("XDG_DATA_HOME", s_data->c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        s_seat = new testing::StandInKeyboard;
        // Each window has the focus once it is mapped; a Wayland client cannot take it back.
        testing::ScopedEnv env;
        env.set("TEXT_WINDOW_APP_ID", "org.quillet.TestEditor");
        env.set("TEXT_WINDOW_TITLE", "editor window");
        s_editor = new testing::TextWindow(QUILLET_TEXT_WINDOW);
        s_editor->focus();
        env.set("TEXT_WINDOW_APP_ID", "quillet-test-notes");
        env.set("TEXT_WINDOW_TITLE", "notes window");
        s_notes = new testing::TextWindow(QUILLET_TEXT_WINDOW);
        s_notes->focus();
    }
    static void TearDownTestSuite() {
        delete s_notes;
        delete s_editor;
        delete s_seat;
        fs::remove_all(*s_data);
        delete s_data;
    }

    static inline testing::StandInKeyboard* s_seat = nullptr;
    static inline fs::path* s_data = nullptr;
    static inline testing::TextWindow* s_editor = nullptr;
    static inline testing::TextWindow* s_notes = nullptr;
};

TEST_F(WaylandWorkspace, FollowsTheFocusWithNameAndIcon) {
    auto created = ForeignToplevelWorkspace::create();
    ASSERT_FALSE(created.is_error()) << created.error().to_string();
    auto& workspace = *created.value();

    swaymsg("[app_id=\"org.quillet.TestEditor\"] focus");
    auto editor = workspace.frontmost_application();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->identifier, "org.quillet.TestEditor");
    EXPECT_EQ(editor->name, "시험 편집기");
    const auto png = workspace.icon_png(*editor);
    ASSERT_TRUE(png);
    GInputStream* stream =
        g_memory_input_stream_new_from_data(png->data(), static_cast<gssize>(png->size()), nullptr);
    GdkPixbuf* image = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), 64);
    g_object_unref(image);
    g_object_unref(stream);

    swaymsg("[app_id=\"quillet-test-notes\"] focus");
    auto notes = workspace.frontmost_application();
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->identifier, "quillet-test-notes");
    // No desktop entry: the app id is the name, and there is no icon.
    EXPECT_EQ(notes->name, "quillet-test-notes");
    EXPECT_NE(notes->window, editor->window);
    EXPECT_FALSE(workspace.icon_png(*notes));

    // Back again: the same window as before.
    swaymsg("[app_id=\"org.quillet.TestEditor\"] focus");
    auto again = workspace.frontmost_application();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->window, editor->window);
}

}  // namespace
}  // namespace quillet::platform::wayland
