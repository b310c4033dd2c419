/*
 * Shows the tray icon through an AppIndicator, which takes its images as files. create writes the
 * first image into a private runtime folder, builds the menu, makes the indicator and then starts
 * watching the tray host's name on the session bus; set_image writes another file and points the
 * indicator at it. Menu clicks and host changes come back through static GLib callbacks that carry
 * raw pointers into Impl and pass them on to the stored handlers.
 */
#include "platform/linux/app_indicator_tray.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/app_identity.h"
#include "platform/linux/gobject_owner.h"
#include "platform/linux/runtime_folder.h"

namespace quillet::platform::linux_desktop {

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

// Creates or empties the file, readable and writable by its owner only, and returns once the bytes
// are written and the file is closed.
ErrorOr<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error("open " + path.string(), std::strerror(errno));
    std::size_t done = 0;
    // write may take fewer bytes than asked: if 4096 of 5000 go out, the next round asks for the
    // remaining 904.
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal came before anything was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // close can overwrite errno, so the reason for the failed write is kept first.
            const int saved = errno;
            ::close(fd);
            return Error("write " + path.string(), std::strerror(saved));
        }
        done += static_cast<std::size_t>(written);
    }
    // Some file systems report a failed write only on close.
    if (::close(fd) != 0)
        return Error("close " + path.string(), std::strerror(errno));
    return {};
}

}  // namespace

// GLib callbacks hold its address, so it lives behind a unique_ptr and must not be replaced while
// they are connected.
struct AppIndicatorTray::Impl {
    OwnedObject<GDBusConnection> session_bus;
    OwnedObject<AppIndicator> indicator;
    GtkWidget* menu = nullptr;  // owned by the indicator once set
    std::function<void(const std::string&)> on_menu;
    std::function<void(bool)> on_host;
    std::filesystem::path icon_folder;
    std::string indicator_id;
    unsigned image_serial = 0;
    guint watch_id = 0;

    // A signal handler gets a single data pointer; this bundles the tray with the id of the
    // clicked item.
    struct MenuEntry {
        Impl* owner;
        std::string id;
    };
    // Held by pointer because the signal handlers keep each entry's address, which must not change
    // when the vector grows.
    std::vector<std::unique_ptr<MenuEntry>> entries;

    // AppIndicator looks images up by name in a folder; a new name per image makes the
    // host reload it instead of showing a cached one.
    ErrorOr<std::string> store_image(std::string_view png) {
        // The first image is "{indicator_id}-1", the second "{indicator_id}-2", and so on.
        const std::string name = indicator_id + "-" + std::to_string(++image_serial);
        TRY(write_file(icon_folder / (name + ".png"), png));
        // The previous file goes only after the new one is complete, so a failed write leaves the
        // shown image in place. Failing to remove it does not fail the call.
        if (image_serial > 1) {
            std::error_code ignored;
            std::filesystem::remove(icon_folder / (indicator_id + "-" + std::to_string(image_serial - 1) + ".png"),
                                    ignored);
        }
        // Without folder or ".png": the indicator is given the folder separately and looks the
        // name up there.
        return name;
    }

    static void on_activate(GtkMenuItem*, gpointer data) {
        auto* entry = static_cast<MenuEntry*>(data);
        if (entry->owner->on_menu)
            entry->owner->on_menu(entry->id);
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->on_host)
            self->on_host(true);
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->on_host)
            self->on_host(false);
    }
};

AppIndicatorTray::AppIndicatorTray() : m_impl(std::make_unique<Impl>()) {}

AppIndicatorTray::~AppIndicatorTray() {
    // Zero means that create never got as far as the watch. The watch is ended first because its
    // callbacks use the Impl that is about to be freed.
    if (m_impl->watch_id)
        g_bus_unwatch_name(m_impl->watch_id);
}

ErrorOr<void> AppIndicatorTray::create(const TraySpec& desc, std::function<void(const std::string& id)> on_menu) {
    if (m_impl->indicator)
        return Error("the tray icon exists already");
    auto runtime = TRY(private_runtime_folder());
    m_impl->icon_folder = runtime / "tray";
    std::error_code folder_error;
    std::filesystem::create_directories(m_impl->icon_folder, folder_error);
    if (folder_error)
        return Error("tray image folder " + m_impl->icon_folder.string(), folder_error.message());
    // Set before the first store_image, which builds its file names from it.
    m_impl->indicator_id = std::string(identity::EXECUTABLE_NAME) + "-" + desc.id;
    m_impl->on_menu = std::move(on_menu);

    // The image must be on disk before the indicator is made, since its name and folder go into
    // the constructor.
    auto image = m_impl->store_image(desc.icon_png);
    if (image.is_error())
        return Error("tray image", image.release_error());

    GtkWidget* menu = gtk_menu_new();
    if (!menu)
        return Error("gtk_menu_new failed");
    for (const auto& item : desc.menu) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
        if (!widget)
            return Error("gtk_menu_item_new_with_label failed for \"" + item.id + "\"");
        // Moving the unique_ptr into the vector afterwards leaves the entry itself where it is, so
        // the pointer given to the signal stays valid.
        auto entry = std::make_unique<Impl::MenuEntry>(Impl::MenuEntry{m_impl.get(), item.id});
        g_signal_connect(widget, "activate", G_CALLBACK(&Impl::on_activate), entry.get());
        m_impl->entries.push_back(std::move(entry));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        gtk_widget_show(widget);
    }

    // The indicator fetches the session bus and watches the tray host's name at once; if the
    // name shows up first, it builds its proxy on a connection it does not have yet and never
    // registers. A connection made beforehand is handed out at once, ahead of that answer.
    // Without a session bus there is no tray host either; the host handler reports that.
    GError* bus_error = nullptr;
    m_impl->session_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error));
    OwnedError ignored_bus_error(bus_error);

    AppIndicator* indicator =
        app_indicator_new_with_path(m_impl->indicator_id.c_str(), image.value().c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, m_impl->icon_folder.c_str());
    if (!indicator)
        return Error("app_indicator_new_with_path failed");
    m_impl->indicator.reset(indicator);
    app_indicator_set_title(indicator, desc.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    m_impl->menu = menu;

    // GLib reports the name's present state first, as appeared or vanished, and later each change.
    // These calls come from the main loop, so a handler set before the loop runs again hears the
    // first report too.
    m_impl->watch_id = g_bus_watch_name(G_BUS_TYPE_SESSION, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                        &Impl::on_watcher_appeared, &Impl::on_watcher_vanished, m_impl.get(),
                                        nullptr);
    return {};
}

// The kind makes no difference here. If the image cannot be stored, the indicator is not touched
// and keeps the one it has.
ErrorOr<void> AppIndicatorTray::set_image(std::string_view png, TrayImageKind) {
    if (!m_impl->indicator)
        return Error("the tray icon does not exist");
    auto name = TRY(m_impl->store_image(png));
    app_indicator_set_icon_full(m_impl->indicator.get(), name.c_str(), nullptr);
    return {};
}

// Only stores the handler: one set after the first report hears nothing until the host next comes
// or goes.
void AppIndicatorTray::set_host_handler(std::function<void(bool shown)> handler) {
    m_impl->on_host = std::move(handler);
}

}  // namespace quillet::platform::linux_desktop
