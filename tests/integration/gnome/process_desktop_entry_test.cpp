// Which desktop entry a running process was started from, as GNOME's frontmost application is
// named: the launcher's environment, the systemd scope the shell started it in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/process_desktop_entry.h"

namespace quillet::platform::linux_desktop {
namespace {

using namespace std::string_literals;

TEST(ProcessDesktopEntry, LaunchedEntryCountsForTheLaunchedProcessOnly) {
    const std::string environ = "HOME=/home/u\0GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.gnome.TextEditor.desktop\0"
                                "GIO_LAUNCHED_DESKTOP_FILE_PID=4242\0LANG=ko_KR.UTF-8\0"s;
    EXPECT_EQ(launched_desktop_file(environ, 4242),
              "/usr/share/applications/org.gnome.TextEditor.desktop");
    // A child of the launched process inherits the variables; they name its parent.
    EXPECT_EQ(launched_desktop_file(environ, 4243), std::nullopt);
    EXPECT_EQ(launched_desktop_file("GIO_LAUNCHED_DESKTOP_FILE_PID=7\0"s, 7), std::nullopt);
    EXPECT_EQ(launched_desktop_file("", 7), std::nullopt);
}

TEST(ProcessDesktopEntry, ScopeNamesGiveTheApplicationIds) {
    const struct {
        const char* cgroup;
        std::vector<std::string> ids;
    } cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.TextEditor-2913.scope\n",
         {"org.gnome.TextEditor", "gnome-org.gnome.TextEditor"}},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.dolphin-1234.scope\n",
         {"org.kde.dolphin"}},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox\\x2desr-5001.scope\n",
         {"firefox-esr", "gnome-firefox-esr"}},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal@a1b2.service\n",
         {"org.gnome.Terminal", "gnome-org.gnome.Terminal"}},
        {"0::/user.slice/user-1000.slice/user@1000.service/session.slice/org.gnome.Shell@wayland.service\n", {}},
        {"0::/init.scope\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cgroup);
        EXPECT_EQ(scope_desktop_ids(c.cgroup), c.ids);
    }
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
