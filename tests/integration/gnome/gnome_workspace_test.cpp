// The frontmost application on a headless GNOME Shell session (tests/support/gnome_desktop.sh):
// a native Wayland window started from its desktop entry, as the shell's launcher starts it,
// named and drawn from that entry through the accessibility bus.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "mutter_keyboard.h"
#include "platform/wayland/atspi_workspace.h"

namespace quillet::platform::wayland {
namespace {

constexpr const char* ENTRY_ID = "io.quillet.TestTarget";
constexpr const char* ENTRY_FILE = "io.quillet.TestTarget.desktop";

// The entry, with a name and an icon of its own, where GNOME's launcher finds entries.
std::filesystem::path write_desktop_entry() {
    const auto applications = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
    std::filesystem::create_directories(applications);
    const auto icon = applications / "test-target-icon.png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(pixbuf, 0xcc6633ff);
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, icon.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    const auto entry = applications / ENTRY_FILE;
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=받아쓰기 대상 앱\nIcon="
                         << icon.string() << "\nExec=/usr/bin/python3 " << QUILLET_ACCESSIBLE_WINDOW
                         << " " << ENTRY_ID << " hello\n";
    return entry;
}

TEST(GnomeWorkspace, NamesTheActiveNativeWindowFromTheEntryItWasStartedFrom) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    testing::MutterKeyboard seat;
    auto workspace = AtspiWorkspace::create();
    const auto entry_file = write_desktop_entry();
    GDesktopAppInfo* entry = g_desktop_app_info_new_from_filename(entry_file.c_str());
    ASSERT_NE(entry, nullptr);
    int to_window[2], from_window[2];
    ASSERT_EQ(::pipe(to_window), 0);
    ASSERT_EQ(::pipe(from_window), 0);
    GPid pid = 0;
    GError* error = nullptr;
    // As the shell starts an application: through GIO, from its entry.
    ASSERT_TRUE(g_desktop_app_info_launch_uris_as_manager_with_fds(
        entry, nullptr, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid launched, gpointer data) { *static_cast<GPid*>(data) = launched; },
        &pid, to_window[0], from_window[1], -1, &error))
        << error->message;
    g_object_unref(entry);
    ::close(to_window[0]);
    ::close(from_window[1]);
    FILE* window_out = ::fdopen(from_window[0], "r");
    {
        // GNOME focuses a window mapped without a user's action only when clicked, and not
        // while its overview shows.
        seat.leave_overview();
        std::atomic<bool> ready{false};
        std::thread clicks([&] {
            for (int i = 0; i < 100 && !ready; ++i) {
                seat.click();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        char line[64] = {};
        const bool announced = std::fgets(line, sizeof line, window_out) != nullptr;
        ready = true;
        clicks.join();
        ASSERT_TRUE(announced && std::string(line) == "ready\n") << line;
    }
    std::optional<FrontmostApplication> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (workspace->accessibility_ready() && (found = workspace->frontmost_application()) &&
            found->identifier == ENTRY_ID)
            break;
        g_usleep(50'000);
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "받아쓰기 대상 앱");
    EXPECT_EQ(found->identifier, ENTRY_ID);
    const auto png = workspace->icon_png(*found);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->substr(1, 3), "PNG");

    (void)!::write(to_window[1], "quit\n", 5);
    ::close(to_window[1]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        ::kill(pid, SIGKILL);
    std::fclose(window_out);
}

}  // namespace
}  // namespace quillet::platform::wayland
