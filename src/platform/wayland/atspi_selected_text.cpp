/*
 * Reads the selected text of the active application over AT-SPI, the desktop accessibility
 * interface. A read first walks the accessibility tree, applications and then their windows, for a
 * window in the active state, and takes the process id of its application. That id then selects
 * the application whose selection is read. Nothing is asked of AT-SPI until the bus probe started
 * at creation has set the ready flag.
 */
#include "platform/wayland/atspi_selected_text.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include "platform/linux/accessibility_bus_probe.h"
#include "platform/linux/selected_text_linux.h"

namespace quillet::platform::wayland {

namespace {

using linux_desktop::OwnedError;
using linux_desktop::OwnedObject;

bool is_active(AtspiAccessible* accessible) {
    OwnedObject<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE);
}

}  // namespace

// Gives the process id of the first application with an active window, or nothing when none is
// found in time or the tree cannot be read.
std::optional<unsigned int> active_accessible_application(std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    OwnedObject<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return std::nullopt;
    GError* error = nullptr;
    const int applications = atspi_accessible_get_child_count(desktop.get(), &error);
    OwnedError owned(error);
    // The clock is read before each application, not between its windows; a budget of 0 ms
    // examines none.
    for (int a = 0; !error && a < applications && std::chrono::steady_clock::now() < deadline;
         ++a) {
        GError* child_error = nullptr;
        OwnedObject<AtspiAccessible> application(
            atspi_accessible_get_child_at_index(desktop.get(), a, &child_error));
        OwnedError child_owned(child_error);
        if (!application)
            continue;
        const int windows = atspi_accessible_get_child_count(application.get(), nullptr);
        for (int w = 0; w < windows; ++w) {
            OwnedObject<AtspiAccessible> window(
                atspi_accessible_get_child_at_index(application.get(), w, nullptr));
            if (window && is_active(window.get())) {
                GError* pid_error = nullptr;
                const guint pid = atspi_accessible_get_process_id(application.get(), &pid_error);
                OwnedError pid_owned(pid_error);
                // A failed id lookup does not end the search, which goes on to the next window.
                if (!pid_error)
                    return pid;
            }
        }
    }
    return std::nullopt;
}

std::unique_ptr<AtspiSelectedText> AtspiSelectedText::create(Limits limits) {
    std::unique_ptr<AtspiSelectedText> selected(new AtspiSelectedText(limits));
    // The probe gets the address of a member, so the object must already be at its final place on
    // the heap.
    linux_desktop::probe_accessibility_bus(selected->m_cancellable.get(), &selected->m_accessibility_ready);
    return selected;
}

AtspiSelectedText::AtspiSelectedText(Limits limits)
    : m_limits(limits), m_cancellable(g_cancellable_new()) {}

AtspiSelectedText::~AtspiSelectedText() {
    g_cancellable_cancel(m_cancellable.get());
}

std::optional<std::string> AtspiSelectedText::selected_text() {
    auto accessible = read_selection();
    if (accessible.kind == linux_desktop::AccessibleSelection::Kind::Selection)
        return std::move(accessible.text);
    return std::nullopt;
}

linux_desktop::AccessibleSelection AtspiSelectedText::read_selection() {
    if (!m_accessibility_ready)
        return {};
    if (!m_atspi_initialised) {
        // Set before the call, so initialisation is tried once only.
        m_atspi_initialised = true;
        atspi_init();
        const auto call = static_cast<gint>(m_limits.accessibility_call.count());
        atspi_set_timeout(call, call);
    }
    const auto pid = active_accessible_application(m_limits.accessibility_search);
    if (!pid)
        return {};
    // This process answers AT-SPI (and its own selection requests) on the main thread, which
    // is the one asking.
    if (*pid == static_cast<unsigned int>(::getpid()))
        return {linux_desktop::AccessibleSelection::Kind::NoSelection, {}};
    // The limit is given afresh, not reduced by the search above: with 300 ms, the two steps are
    // allowed 600 ms together.
    return linux_desktop::read_accessible_selection(*pid, m_limits.accessibility_search);
}

}  // namespace quillet::platform::wayland
