// The frontmost application on a KDE Plasma Wayland session, from KWin's window list (the test
// program is let in by a desktop entry, as Quillet's installed entry lets the program in).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/wayland/plasma_window_workspace.h"
#include "text_window.h"

namespace quillet::platform::wayland {
namespace {

// GTK names a window after its program: the window's app id.
constexpr const char* APP_ID = "text_window.py";

// A desktop entry for the window's app id, with a name and an icon of its own.
void write_desktop_entry(const std::filesystem::path& applications) {
    std::filesystem::create_directories(applications);
    const auto icon = applications / "test-window-icon.png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, icon.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    std::ofstream(applications / (std::string(APP_ID) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=받아쓰기 대상 창\nExec=true\nIcon=" << icon.string()
        << "\n";
}

std::optional<FrontmostApplication> frontmost_within(Workspace& workspace, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<FrontmostApplication> found;
    while (std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        found = workspace.frontmost_application();
        if (found && found->name == name)
            break;
        g_usleep(20'000);
    }
    return found;
}

TEST(PlasmaWindowWorkspace, NamesTheActiveNativeWindowFromItsDesktopEntryWithItsIcon) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    write_desktop_entry(std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications");
    auto created = PlasmaWindowWorkspace::create();
    ASSERT_FALSE(created.is_error()) << created.error().to_string();
    auto workspace = created.release_value();
    EXPECT_FALSE(workspace->frontmost_application().has_value()) << "no window is open yet";

    testing::TextWindow window(QUILLET_TEXT_WINDOW);
    window.focus();
    const auto frontmost = frontmost_within(*workspace, "받아쓰기 대상 창");
    ASSERT_TRUE(frontmost.has_value());
    EXPECT_EQ(frontmost->name, "받아쓰기 대상 창");
    EXPECT_EQ(frontmost->identifier, APP_ID);
    const auto png = workspace->icon_png(*frontmost);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->substr(1, 3), "PNG");
}

}  // namespace
}  // namespace quillet::platform::wayland
