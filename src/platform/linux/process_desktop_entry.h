#pragma once

#include <gio/gdesktopappinfo.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/gobject_owner.h"

namespace quillet::platform::linux_desktop {

// The desktop entry a running process was started from, for a desktop that names the focused
// application by process only (GNOME's accessibility bus): the entry GIO launched it from (its
// environment says so), else the application id in its systemd scope (GNOME Shell and KDE start
// applications in "app-gnome-<id>-<n>.scope"), else an entry named after its executable. Null
// when none is found.
[[nodiscard]] OwnedObject<GDesktopAppInfo> process_desktop_entry(unsigned pid);

// The entry file GIO launched the process from: GIO_LAUNCHED_DESKTOP_FILE in its environment (the
// NUL-separated bytes of /proc/PID/environ), when GIO_LAUNCHED_DESKTOP_FILE_PID names the process
// itself (a child inherits the variables of the one GIO started).
[[nodiscard]] std::optional<std::string> launched_desktop_file(std::string_view environ, unsigned pid);

// The desktop ids a systemd application unit in /proc/PID/cgroup may stand for, most likely
// first: "app-gnome-org.gnome.TextEditor-1234.scope" gives "org.gnome.TextEditor" and
// "gnome-org.gnome.TextEditor" (the launcher part is optional in the unit's name).
[[nodiscard]] std::vector<std::string> scope_desktop_ids(std::string_view cgroup);

}  // namespace quillet::platform::linux_desktop
