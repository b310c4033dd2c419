/*
 * Names the application whose window is active by asking the accessibility bus for a process id,
 * then turning that id into a desktop entry, or into the executable's name from /proc when no
 * entry is found. create() starts a probe that sets the ready flag, and frontmost_application()
 * answers nothing before that. The process id travels in the result's window field, from which
 * icon_png() looks the entry up again.
 */
#include "platform/wayland/atspi_workspace.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/accessibility_bus_probe.h"
#include "platform/linux/process_desktop_entry.h"
#include "platform/wayland/atspi_selected_text.h"
#include "platform/wayland/foreign_toplevel_workspace.h"

namespace quillet::platform::wayland {

namespace {

// An entry's id without ".desktop": the identifier app ids use.
std::string entry_id(GDesktopAppInfo* entry) {
    std::string id = g_app_info_get_id(G_APP_INFO(entry)) ? g_app_info_get_id(G_APP_INFO(entry)) : "";
    // An entry loaded from a file may have no id, so its file name stands in: /opt/x/foo.desktop
    // gives foo.
    if (id.empty()) {
        if (const char* file = g_desktop_app_info_get_filename(entry))
            id = std::filesystem::path(file).filename().string();
    }
    if (id.ends_with(".desktop"))
        id.resize(id.size() - 8);
    return id;
}

}  // namespace

std::unique_ptr<AtspiWorkspace> AtspiWorkspace::create(std::chrono::milliseconds search_budget) {
    std::unique_ptr<AtspiWorkspace> workspace(new AtspiWorkspace(search_budget));
    // The probe holds the address of the flag, so the object must stay where it was allocated.
    linux_desktop::probe_accessibility_bus(workspace->m_cancellable.get(),
                                           &workspace->m_accessibility_ready);
    return workspace;
}

AtspiWorkspace::AtspiWorkspace(std::chrono::milliseconds search_budget)
    : m_search_budget(search_budget), m_cancellable(g_cancellable_new()) {}

AtspiWorkspace::~AtspiWorkspace() {
    // The probe still under way must not write to this object any more.
    g_cancellable_cancel(m_cancellable.get());
}

std::optional<FrontmostApplication> AtspiWorkspace::frontmost_application() {
    if (!m_accessibility_ready)
        return std::nullopt;
    if (!m_atspi_initialised) {
        m_atspi_initialised = true;
        atspi_init();
    }
    const auto pid = active_accessible_application(m_search_budget);
    // While one of this process's own windows is active there is no frontmost application to
    // report.
    if (!pid || *pid == static_cast<unsigned>(::getpid()))
        return std::nullopt;
    if (auto entry = linux_desktop::process_desktop_entry(*pid)) {
        const char* name = g_app_info_get_name(G_APP_INFO(entry.get()));
        const std::string id = entry_id(entry.get());
        return FrontmostApplication{.name = name && *name ? name : id, .identifier = id, .window = *pid};
    }
    // With an error code, a process that has already exited, or whose link may not be read, gives
    // nothing instead of an exception.
    std::error_code failed;
    const auto executable =
        std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", failed);
    if (failed)
        return std::nullopt;
    const std::string program = executable.filename().string();
    return FrontmostApplication{.name = program, .identifier = program, .window = *pid};
}

std::optional<std::string> AtspiWorkspace::icon_png(const FrontmostApplication& application) {
    auto entry = linux_desktop::process_desktop_entry(static_cast<unsigned>(application.window));
    if (!entry)
        return std::nullopt;
    return desktop_entry_icon_png(entry.get());
}

}  // namespace quillet::platform::wayland
