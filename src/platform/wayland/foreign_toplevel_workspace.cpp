/*
 * Keeps a list of the compositor's windows and reports the application of the active one, named
 * and drawn from its desktop entry. ToplevelEvents gathers changes to a window in m_pending and
 * moves them to m_done when the compositor marks them complete, so lookups see only whole updates.
 * Events arrive through a watch on the main loop or through the round trip in
 * frontmost_application(). The free functions at the end turn an app id, an entry or a pixbuf into
 * a name or PNG data.
 */
#include "platform/wayland/foreign_toplevel_workspace.h"

#include <gio/gdesktopappinfo.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstring>

#include "platform/linux/ewmh_workspace.h"
#include "platform/linux/gobject_owner.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace quillet::platform::wayland {

using linux_desktop::OwnedObject;

// The protocol's callbacks. The user data is the workspace for the manager and for every window
// alike, and the handle tells the windows apart.
struct ToplevelEvents {
    static ForeignToplevelWorkspace& self(void* data) {
        return *static_cast<ForeignToplevelWorkspace*>(data);
    }
    static ForeignToplevelWorkspace::Toplevel& pending(void* data,
                                                       zwlr_foreign_toplevel_handle_v1* handle) {
        auto& workspace = self(data);
        auto found = workspace.m_pending.find(handle);
        // A new batch starts as a copy of the last complete state, because the compositor sends
        // only what changed: after a new title alone, the app id, the activated flag and the id
        // carry over.
        if (found == workspace.m_pending.end()) {
            auto done = workspace.m_done.find(handle);
            found = workspace.m_pending
                        .emplace(handle, done != workspace.m_done.end()
                                             ? done->second
                                             : ForeignToplevelWorkspace::Toplevel{})
                        .first;
        }
        return found->second;
    }

    static void title(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* text) {
        pending(data, handle).title = text;
    }
    static void app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* text) {
        pending(data, handle).app_id = text;
    }
    // libwayland aborts when an event arrives for a null slot, so events of no interest get empty
    // functions.
    static void output_enter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void output_leave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
        bool activated = false;
        const auto* values = static_cast<const std::uint32_t*>(states->data);
        // The array holds the full set of states and its size is in bytes: 8 bytes are two states.
        // A set without the activated value means the window is no longer active.
        for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
            activated = activated || values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
        pending(data, handle).activated = activated;
    }
    static void done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        auto& workspace = self(data);
        // Copied, not referenced, because the next line erases the entry it comes from.
        auto toplevel = pending(data, handle);
        workspace.m_pending.erase(handle);
        auto [entry, added] = workspace.m_done.insert_or_assign(handle, toplevel);
        // Zero means not numbered yet, so a window gets its id with its first complete update and
        // keeps it through the copy in pending(). Unlike a handle's address, which may be reused
        // after destruction, an id still tells a closed window from a later one.
        if (entry->second.id == 0)
            entry->second.id = workspace.m_next_id++;
    }
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        auto& workspace = self(data);
        // Both maps forget the handle before it is destroyed, so no lookup or destructor meets a
        // dead proxy.
        workspace.m_pending.erase(handle);
        workspace.m_done.erase(handle);
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    // Filled by position, so the order must match the order of events in the protocol's listener
    // struct.
    static constexpr zwlr_foreign_toplevel_handle_v1_listener HANDLE = {
        &title, &app_id, &output_enter, &output_leave, &state, &done, &closed, &parent};

    static void toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                         zwlr_foreign_toplevel_handle_v1* handle) {
        // The window's details follow this event, so the listener is attached here. The window
        // enters the maps only with its first detail.
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &HANDLE, data);
    }
    static void finished(void*, zwlr_foreign_toplevel_manager_v1*) {}

    static constexpr zwlr_foreign_toplevel_manager_v1_listener MANAGER = {&toplevel, &finished};
};

ErrorOr<std::unique_ptr<ForeignToplevelWorkspace>> ForeignToplevelWorkspace::create() {
    auto connection = TRY(WaylandConnection::connect());
    // The listeners and the watch keep this object's raw address, so it stays on the heap from
    // here on.
    std::unique_ptr<ForeignToplevelWorkspace> workspace(
        new ForeignToplevelWorkspace(std::move(connection)));
    workspace->m_manager = workspace->m_connection->bind<zwlr_foreign_toplevel_manager_v1>(
        zwlr_foreign_toplevel_manager_v1_interface, 3);
    if (!workspace->m_manager)
        return Error("the compositor offers no zwlr_foreign_toplevel_manager_v1");
    zwlr_foreign_toplevel_manager_v1_add_listener(workspace->m_manager, &ToplevelEvents::MANAGER,
                                                  workspace.get());
    // The first round trip brings the toplevels, the second their details.
    TRY(workspace->m_connection->roundtrip("zwlr_foreign_toplevel_manager_v1"));
    TRY(workspace->m_connection->roundtrip("zwlr_foreign_toplevel_handle_v1"));
    // Added only after the round trips, and from then on the main loop delivers changes between
    // calls.
    workspace->m_watch = g_unix_fd_add(wl_display_get_fd(workspace->m_connection->display()),
                                       G_IO_IN, &on_readable, workspace.get());
    return workspace;
}

ForeignToplevelWorkspace::ForeignToplevelWorkspace(std::unique_ptr<WaylandConnection> connection)
    : m_connection(std::move(connection)) {}

ForeignToplevelWorkspace::~ForeignToplevelWorkspace() {
    // The watch goes first, so that the main loop cannot call on_readable() with a destroyed
    // object. The proxies follow, while m_connection, a member, is still open.
    if (m_watch)
        g_source_remove(m_watch);
    for (auto& [handle, toplevel] : m_done)
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    if (m_manager)
        zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
}

gboolean ForeignToplevelWorkspace::on_readable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<ForeignToplevelWorkspace*>(data);
    // Only this thread reads this connection, so reading cannot block once it is readable.
    if (wl_display_dispatch(self->m_connection->display()) < 0) {
        // Returning G_SOURCE_REMOVE drops the source, so its id is cleared to keep the destructor
        // from removing it again. Zero also tells frontmost_application() that the connection is
        // lost.
        self->m_watch = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

std::optional<FrontmostApplication> ForeignToplevelWorkspace::frontmost_application() {
    // Whatever the compositor announced up to now, even if the main loop has not read it yet.
    if (m_watch == 0 || m_connection->roundtrip("zwlr_foreign_toplevel_manager_v1").is_error())
        return std::nullopt;
    for (const auto& [handle, toplevel] : m_done) {
        if (!toplevel.activated || toplevel.app_id.empty())
            continue;
        // Names are kept per app id because a lookup may go through every installed entry. When
        // none is found the app id itself is stored, so a failed search is not repeated either.
        auto known = m_names.find(toplevel.app_id);
        if (known == m_names.end())
            known = m_names
                        .emplace(toplevel.app_id,
                                 app_id_name(toplevel.app_id).value_or(toplevel.app_id))
                        .first;
        return FrontmostApplication{
            .name = known->second, .identifier = toplevel.app_id, .window = toplevel.id};
    }
    return std::nullopt;
}

std::optional<std::string> ForeignToplevelWorkspace::icon_png(
    const FrontmostApplication& application) {
    for (const auto& [handle, toplevel] : m_done) {
        // A window closed since the application was reported is no longer in m_done, so its id
        // matches nothing.
        if (toplevel.id == application.window)
            return app_id_icon_png(toplevel.app_id);
    }
    return std::nullopt;
}

namespace {

// The installed entry whose id is the app id (as the app id convention wants), else one the
// X11 workspace would pick for a window class of that name.
OwnedObject<GDesktopAppInfo> desktop_entry(const std::string& app_id) {
    OwnedObject<GDesktopAppInfo> info(g_desktop_app_info_new((app_id + ".desktop").c_str()));
    if (info)
        return info;
    GList* all = g_app_info_get_all();
    const linux_desktop::WindowClass window_class{app_id, app_id};
    const auto wanted = linux_desktop::desktop_entry_name(window_class);
    // The X11 rules yield a display name, not an entry, so the list is searched for the first
    // entry of that name. Without a name the loop does not run.
    for (GList* item = all; item && wanted && !info; item = item->next) {
        if (G_IS_DESKTOP_APP_INFO(item->data) &&
            g_app_info_get_name(G_APP_INFO(item->data)) == *wanted)
            info.reset(G_DESKTOP_APP_INFO(g_object_ref(item->data)));
    }
    // Freeing the list releases its references; the chosen entry survives through the one taken
    // above.
    g_list_free_full(all, g_object_unref);
    return info;
}

}  // namespace

// Tries the entry named after the app id, so foo looks for foo.desktop. If that is absent or has
// an empty name, the app id serves as both halves of a window class for the X11 lookup.
std::optional<std::string> app_id_name(const std::string& app_id) {
    if (auto info = g_desktop_app_info_new((app_id + ".desktop").c_str())) {
        OwnedObject<GDesktopAppInfo> owned(info);
        if (const char* name = g_app_info_get_name(G_APP_INFO(info)); name && *name)
            return std::string(name);
    }
    return linux_desktop::desktop_entry_name({app_id, app_id});
}

std::optional<std::string> app_id_icon_png(const std::string& app_id, int size) {
    auto info = desktop_entry(app_id);
    return info ? desktop_entry_icon_png(info.get(), size) : std::nullopt;
}

std::optional<std::string> desktop_entry_icon_png(GDesktopAppInfo* entry, int size) {
    // The icon belongs to the entry and is not released here.
    GIcon* icon = g_app_info_get_icon(G_APP_INFO(entry));
    if (!icon)
        return std::nullopt;
    OwnedObject<GtkIconInfo> found(gtk_icon_theme_lookup_by_gicon(
        gtk_icon_theme_get_default(), icon, size, GTK_ICON_LOOKUP_FORCE_SIZE));
    if (!found)
        return std::nullopt;
    // A load error is not examined: it leaves a null pixbuf, for which pixbuf_png() returns
    // nothing.
    OwnedObject<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(found.get(), nullptr));
    return pixbuf_png(pixbuf.get());
}

std::optional<std::string> pixbuf_png(GdkPixbuf* pixbuf) {
    if (!pixbuf)
        return std::nullopt;
    gchar* buffer = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr))
        return std::nullopt;
    // PNG data contains null bytes, so the length is passed along. The buffer was allocated by
    // GLib and must be released with g_free once copied.
    std::string png(buffer, length);
    g_free(buffer);
    return png;
}

}  // namespace quillet::platform::wayland
