/*
 * Keeps a live table of the compositor's windows and answers from it which application is in front
 * and what its icon is. Each announced window gets an entry, which the PlasmaWindowEvents handlers
 * fill in and, on unmapping, remove; they run whenever the connection is dispatched, from the main
 * loop's watch or from a round trip. create() has to bind the manager and complete two round trips
 * before the table is usable. frontmost_application() hands out the entry's own id, and icon_png()
 * finds the window again by that id.
 */
#include "platform/wayland/plasma_window_workspace.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "platform/linux/gobject_owner.h"
#include "platform/wayland/foreign_toplevel_workspace.h"
#include "plasma-window-management-client-protocol.h"

namespace quillet::platform::wayland {

namespace {

// Version 12 announces windows by number only (window_with_uuid comes from 13 on), which is all
// this needs; KWin 5.27 offers 16.
constexpr std::uint32_t MANAGEMENT_VERSION = 12;

// A themed icon by name, as PNG bytes.
std::optional<std::string> themed_icon_png(const std::string& name, int size = 64) {
    if (name.empty())
        return std::nullopt;
    linux_desktop::OwnedObject<GdkPixbuf> pixbuf(gtk_icon_theme_load_icon(
        gtk_icon_theme_get_default(), name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr));
    return pixbuf_png(pixbuf.get());
}

}  // namespace

// The C callbacks for both protocol objects; data is the workspace pointer given when each
// listener was added.
struct PlasmaWindowEvents {
    static PlasmaWindowWorkspace& self(void* data) { return *static_cast<PlasmaWindowWorkspace*>(data); }
    // Null for a handle that is not in the table, so the handlers below ignore events for such a
    // window.
    static PlasmaWindowWorkspace::Window* window(void* data, org_kde_plasma_window* handle) {
        auto& windows = self(data).m_windows;
        const auto found = windows.find(handle);
        return found == windows.end() ? nullptr : &found->second;
    }

    static void app_id_changed(void* data, org_kde_plasma_window* handle, const char* app_id) {
        if (auto* known = window(data, handle))
            known->app_id = app_id ? app_id : "";
    }
    static void state_changed(void* data, org_kde_plasma_window* handle, std::uint32_t flags) {
        // flags is the whole state bit set, so a cleared bit marks the window inactive again.
        if (auto* known = window(data, handle))
            known->active = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
    }
    static void themed_icon_name_changed(void* data, org_kde_plasma_window* handle, const char* name) {
        if (auto* known = window(data, handle))
            known->icon_name = name ? name : "";
    }
    // The entry goes together with the proxy, so the destructor, which destroys every handle left
    // in the table, cannot destroy this one twice.
    static void unmapped(void* data, org_kde_plasma_window* handle) {
        self(data).m_windows.erase(handle);
        org_kde_plasma_window_destroy(handle);
    }
    // libwayland aborts when an event arrives for which the listener has a null function, so
    // events of no interest get an empty handler.
    static void ignore_text(void*, org_kde_plasma_window*, const char*) {}
    static void ignore_number(void*, org_kde_plasma_window*, std::uint32_t) {}
    static void ignore_signed(void*, org_kde_plasma_window*, std::int32_t) {}
    static void ignore(void*, org_kde_plasma_window*) {}
    static void ignore_parent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
    static void ignore_geometry(void*, org_kde_plasma_window*, std::int32_t, std::int32_t,
                                std::uint32_t, std::uint32_t) {}
    static void ignore_menu(void*, org_kde_plasma_window*, const char*, const char*) {}

    static constexpr org_kde_plasma_window_listener WINDOW = {
        .title_changed = &ignore_text,
        .app_id_changed = &app_id_changed,
        .state_changed = &state_changed,
        .virtual_desktop_changed = &ignore_signed,
        .themed_icon_name_changed = &themed_icon_name_changed,
        .unmapped = &unmapped,
        .initial_state = &ignore,
        .parent_window = &ignore_parent,
        .geometry = &ignore_geometry,
        .icon_changed = &ignore,
        .pid_changed = &ignore_number,
        .virtual_desktop_entered = &ignore_text,
        .virtual_desktop_left = &ignore_text,
        .application_menu = &ignore_menu,
        .activity_entered = &ignore_text,
        .activity_left = &ignore_text,
        .resource_name_changed = &ignore_text,
    };

    // Asking for the window creates its proxy; the details come as later events, so the entry
    // starts with only an id. That id is the workspace's own counter, not the compositor's number,
    // so it is not reused after a window closes.
    static void announced(void* data, org_kde_plasma_window_management* manager, std::uint32_t id) {
        auto& workspace = self(data);
        org_kde_plasma_window* handle = org_kde_plasma_window_management_get_window(manager, id);
        workspace.m_windows.emplace(handle, PlasmaWindowWorkspace::Window{.id = workspace.m_next_id++});
        org_kde_plasma_window_add_listener(handle, &WINDOW, data);
    }
    static void show_desktop_changed(void*, org_kde_plasma_window_management*, std::uint32_t) {}
    static void stacking_order_changed(void*, org_kde_plasma_window_management*, wl_array*) {}
    static void stacking_order_uuid_changed(void*, org_kde_plasma_window_management*, const char*) {}
    static void window_with_uuid(void*, org_kde_plasma_window_management*, std::uint32_t, const char*) {}

    static constexpr org_kde_plasma_window_management_listener MANAGER = {
        .show_desktop_changed = &show_desktop_changed,
        .window = &announced,
        .stacking_order_changed = &stacking_order_changed,
        .stacking_order_uuid_changed = &stacking_order_uuid_changed,
        .window_with_uuid = &window_with_uuid,
    };
};

ErrorOr<std::unique_ptr<PlasmaWindowWorkspace>> PlasmaWindowWorkspace::create() {
    auto connection = TRY(WaylandConnection::connect());
    // The listeners and the watch below keep this raw pointer; moving the unique_ptr out leaves
    // the object where it is. An early return destroys it, and the destructor copes with whatever
    // is not set up yet.
    std::unique_ptr<PlasmaWindowWorkspace> workspace(new PlasmaWindowWorkspace(std::move(connection)));
    workspace->m_manager = workspace->m_connection->bind<org_kde_plasma_window_management>(
        org_kde_plasma_window_management_interface, MANAGEMENT_VERSION);
    if (!workspace->m_manager)
        return Error("the compositor lists its windows only to programs whose desktop entry "
                     "names org_kde_plasma_window_management");
    org_kde_plasma_window_management_add_listener(workspace->m_manager,
                                                  &PlasmaWindowEvents::MANAGER, workspace.get());
    // The first round trip brings the windows, the second their details.
    TRY(workspace->m_connection->roundtrip("org_kde_plasma_window_management"));
    TRY(workspace->m_connection->roundtrip("org_kde_plasma_window"));
    workspace->m_watch = g_unix_fd_add(wl_display_get_fd(workspace->m_connection->display()),
                                       G_IO_IN, &on_readable, workspace.get());
    return workspace;
}

PlasmaWindowWorkspace::PlasmaWindowWorkspace(std::unique_ptr<WaylandConnection> connection)
    : m_connection(std::move(connection)) {}

// The watch goes first so that no callback meets a half-destroyed object. The proxies must go
// before the connection they belong to, which as a member is released only after this body.
PlasmaWindowWorkspace::~PlasmaWindowWorkspace() {
    if (m_watch)
        g_source_remove(m_watch);
    for (auto& [handle, window] : m_windows)
        org_kde_plasma_window_destroy(handle);
    if (m_manager)
        org_kde_plasma_window_management_destroy(m_manager);
}

gboolean PlasmaWindowWorkspace::on_readable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<PlasmaWindowWorkspace*>(data);
    // Only this thread reads this connection, so reading cannot block once it is readable.
    if (wl_display_dispatch(self->m_connection->display()) < 0) {
        // Returning G_SOURCE_REMOVE drops the source, so its id is cleared to keep the destructor
        // from removing it again; 0 also makes frontmost_application() answer nothing from then
        // on.
        self->m_watch = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

std::optional<FrontmostApplication> PlasmaWindowWorkspace::frontmost_application() {
    // Whatever the compositor announced up to now, even if the main loop has not read it yet.
    if (m_watch == 0 || m_connection->roundtrip("org_kde_plasma_window_management").is_error())
        return std::nullopt;
    for (const auto& [handle, window] : m_windows) {
        if (!window.active || window.app_id.empty())
            continue;
        // The desktop entry is looked up once per app id. Without a name the app id itself is
        // stored, so a missing entry is not searched for again.
        auto known = m_names.find(window.app_id);
        if (known == m_names.end())
            known = m_names.emplace(window.app_id, app_id_name(window.app_id).value_or(window.app_id))
                        .first;
        return FrontmostApplication{.name = known->second, .identifier = window.app_id, .window = window.id};
    }
    return std::nullopt;
}

std::optional<std::string> PlasmaWindowWorkspace::icon_png(const FrontmostApplication& application) {
    // No round trip here: the table as last read decides, and a window that has closed since gives
    // nothing.
    for (const auto& [handle, window] : m_windows) {
        if (window.id != application.window)
            continue;
        if (auto png = app_id_icon_png(window.app_id))
            return png;
        return themed_icon_png(window.icon_name);
    }
    return std::nullopt;
}

}  // namespace quillet::platform::wayland
