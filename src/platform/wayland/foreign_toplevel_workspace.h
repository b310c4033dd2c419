#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/workspace.h"

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace quillet::platform::wayland {

// The frontmost application as a wlroots compositor lists its windows (foreign-toplevel
// management): the activated toplevel's app id is the identifier; the name and the icon come
// from the desktop entry of that app id. The compositor's announcements are read as they
// arrive, on the main loop.
class ForeignToplevelWorkspace final : public Workspace {
  public:
    // Fails when the compositor does not list its windows. Main thread only.
    [[nodiscard]] static ErrorOr<std::unique_ptr<ForeignToplevelWorkspace>> create();
    ~ForeignToplevelWorkspace() override;

    std::optional<FrontmostApplication> frontmost_application() override;
    std::optional<std::string> icon_png(const FrontmostApplication& application) override;

    struct Toplevel {
        std::uint64_t id = 0;
        std::string app_id;
        std::string title;
        bool activated = false;
    };

  private:
    explicit ForeignToplevelWorkspace(std::unique_ptr<WaylandConnection> connection);
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer data);

    std::unique_ptr<WaylandConnection> m_connection;
    zwlr_foreign_toplevel_manager_v1* m_manager = nullptr;
    guint m_watch = 0;
    // What each toplevel last announced as done, and what it is announcing now.
    std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> m_done;
    std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> m_pending;
    std::uint64_t m_next_id = 1;
    std::map<std::string, std::string> m_names;

    friend struct ToplevelEvents;
};

// The name of the desktop entry for an app id (its id, else its StartupWMClass), else nothing.
[[nodiscard]] std::optional<std::string> app_id_name(const std::string& app_id);
// The icon of that desktop entry from the icon theme, as PNG bytes.
[[nodiscard]] std::optional<std::string> app_id_icon_png(const std::string& app_id, int size = 64);
// A desktop entry's icon from the icon theme (or its file), as PNG bytes.
[[nodiscard]] std::optional<std::string> desktop_entry_icon_png(GDesktopAppInfo* entry, int size = 64);
// An image as PNG bytes; nothing for no image.
[[nodiscard]] std::optional<std::string> pixbuf_png(GdkPixbuf* pixbuf);

}  // namespace quillet::platform::wayland
