#pragma once

#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/workspace.h"

struct org_kde_plasma_window_management;
struct org_kde_plasma_window;

namespace quillet::platform::wayland {

// The frontmost application as KWin lists its windows (KDE's window-management protocol, which
// KWin offers only to programs whose desktop entry asks for it in X-KDE-Wayland-Interfaces): the
// active window's app id is the identifier; the name and the icon come from the desktop entry of
// that app id, else the icon from the theme name KWin gives. Announcements are read as they
// arrive, on the main loop.
class PlasmaWindowWorkspace final : public Workspace {
  public:
    // Fails when the compositor does not list its windows to this program. Main thread only.
    [[nodiscard]] static ErrorOr<std::unique_ptr<PlasmaWindowWorkspace>> create();
    ~PlasmaWindowWorkspace() override;
    PlasmaWindowWorkspace(const PlasmaWindowWorkspace&) = delete;
    PlasmaWindowWorkspace& operator=(const PlasmaWindowWorkspace&) = delete;

    std::optional<FrontmostApplication> frontmost_application() override;
    std::optional<std::string> icon_png(const FrontmostApplication& application) override;

    struct Window {
        std::uint64_t id = 0;
        std::string app_id;
        std::string icon_name;
        bool active = false;
    };

  private:
    explicit PlasmaWindowWorkspace(std::unique_ptr<WaylandConnection> connection);
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer data);

    std::unique_ptr<WaylandConnection> m_connection;
    org_kde_plasma_window_management* m_manager = nullptr;
    guint m_watch = 0;
    std::map<org_kde_plasma_window*, Window> m_windows;
    std::uint64_t m_next_id = 1;
    std::map<std::string, std::string> m_names;

    friend struct PlasmaWindowEvents;
};

}  // namespace quillet::platform::wayland
