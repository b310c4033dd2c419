/*
 * Fetches the text selected in the active window, first through the accessibility tree and then
 * from the X11 PRIMARY selection. The accessibility path goes from the process to its active
 * window, to the focused element, to that element's first selection. When it ends without a
 * definite answer, PRIMARY is read, provided its owner belongs to the same client as the active
 * window. Both paths talk to other programs that may be slow or silent, so each has its own time
 * limit.
 */
#include "platform/linux/selected_text_linux.h"

#include <X11/Xatom.h>
#include <atspi/atspi.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/clock.h"
#include "core/text.h"
#include "platform/linux/accessibility_bus_probe.h"

namespace quillet::platform::linux_desktop {

namespace {

using Kind = AccessibleSelection::Kind;

// An application's tree can be large; the focused element is found well before this.
constexpr int MAX_VISITED = 4000;

template <typename T>
using AtspiPtr = OwnedObject<T>;

// Checked between calls, so one slow call can overrun it. The call timeout set in selected_text()
// limits how far for accessibility.
struct Deadline {
    clock::Instant end;
    [[nodiscard]] bool passed() const { return clock::now() >= end; }
};

// An element that gives no state set counts as not having the state.
bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

// A failed call counts as no children, so loops over an element that has gone away simply end.
int child_count(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(accessible, &error);
    OwnedError owned(error);
    return error ? 0 : count;
}

AtspiPtr<AtspiAccessible> child_at(AtspiAccessible* accessible, int index) {
    GError* error = nullptr;
    AtspiPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(accessible, index, &error));
    OwnedError owned(error);
    return child;
}

// Goes through the applications on the accessibility bus and compares process ids. One that cannot
// tell its id is passed over, and running out of time looks the same as finding none.
AtspiPtr<AtspiAccessible> application_of(unsigned int pid, const Deadline& deadline) {
    AtspiPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return nullptr;
    const int count = child_count(desktop.get());
    for (int index = 0; index < count && !deadline.passed(); ++index) {
        auto application = child_at(desktop.get(), index);
        if (!application)
            continue;
        GError* error = nullptr;
        const guint application_pid = atspi_accessible_get_process_id(application.get(), &error);
        OwnedError owned(error);
        if (!error && application_pid == pid)
            return application;
    }
    return nullptr;
}

// Depth first through showing elements; lists that manage their own descendants can hold
// thousands of rows and are looked at but not entered.
AtspiPtr<AtspiAccessible> find_focused(AtspiAccessible* root, const Deadline& deadline) {
    std::vector<AtspiPtr<AtspiAccessible>> stack;
    // The root is only borrowed, while the stack owns a reference to each entry, so one is added
    // here.
    stack.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(root)));
    int visited = 0;
    while (!stack.empty() && visited < MAX_VISITED && !deadline.passed()) {
        AtspiPtr<AtspiAccessible> node = std::move(stack.back());
        stack.pop_back();
        ++visited;
        AtspiPtr<AtspiStateSet> states(atspi_accessible_get_state_set(node.get()));
        if (!states)
            continue;
        // Tested before the filters below, so a focused list that manages its own descendants is
        // still found.
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
            return node;
        if (!atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) ||
            atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS))
            continue;
        const int count = child_count(node.get());
        // Pushed last to first, since the stack returns the newest entry first: children 0, 1, 2
        // go in as 2, 1, 0 and are visited as 0, 1, 2.
        for (int index = count - 1; index >= 0; --index) {
            if (auto child = child_at(node.get(), index))
                stack.push_back(std::move(child));
        }
    }
    return nullptr;
}

// Separates "nothing is selected" from "could not be read". Missing text support, no selection or
// an empty one gives NoSelection; a failed call gives a default result.
AccessibleSelection selection_of(AtspiAccessible* focused) {
    AtspiPtr<AtspiText> text(atspi_accessible_get_text_iface(focused));
    if (!text)
        return {Kind::NoSelection, {}};
    GError* error = nullptr;
    const int selections = atspi_text_get_n_selections(text.get(), &error);
    if (error) {
        g_error_free(error);
        return {};
    }
    if (selections <= 0)
        return {Kind::NoSelection, {}};
    // Only the first selection is read, even when the element has several.
    AtspiRange* range = atspi_text_get_selection(text.get(), 0, &error);
    if (error || !range) {
        OwnedError owned(error);
        g_free(range);
        return {};
    }
    gchar* selected =
        atspi_text_get_text(text.get(), range->start_offset, range->end_offset, &error);
    g_free(range);
    OwnedError owned(error);
    if (error || !selected) {
        g_free(selected);
        return {};
    }
    std::string result(selected);
    g_free(selected);
    if (result.empty())
        return {Kind::NoSelection, {}};
    return {Kind::Selection, std::move(result)};
}

// Latin-1 bytes equal their code points, so each is encoded directly: 0xE9 becomes the two bytes
// C3 A9. The unsigned loop variable keeps values from 0x80 up from turning negative.
std::string latin1_to_utf8(std::string_view latin1) {
    std::string utf8;
    for (unsigned char c : latin1)
        text::append_utf8(utf8, c);
    return utf8;
}

// Waits on the connection's socket for the owner's answer to one conversion.
std::optional<XSelectionEvent> wait_for_selection_notify(Display* display, Window requestor,
                                                         const Deadline& deadline) {
    while (true) {
        XEvent event;
        // The queue is looked at before polling, because Xlib may already have read the answer,
        // and the socket would then stay silent.
        if (XCheckTypedWindowEvent(display, requestor, SelectionNotify, &event))
            return event.xselection;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline.end - clock::now());
        // Worked out anew each round, so unrelated events and interrupted polls do not extend the
        // wait. Less than a whole millisecond counts as over.
        if (left.count() <= 0)
            return std::nullopt;
        pollfd poll_fd{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
        if (::poll(&poll_fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return std::nullopt;
        // Reads what arrived into Xlib's queue.
        XEventsQueued(display, QueuedAfterReading);
    }
}

std::optional<std::string> convert_primary(Display* display, Window requestor, Atom target,
                                           const Deadline& deadline) {
    const Atom property = XInternAtom(display, "QUILLET_SELECTION", False);
    XConvertSelection(display, XA_PRIMARY, target, property, requestor, CurrentTime);
    // Xlib buffers requests, and the poll does not send them. Without this the owner might not see
    // the request before time runs out.
    XFlush(display);
    auto notify = wait_for_selection_notify(display, requestor, deadline);
    // None as property is the owner's way of saying it cannot supply this target, so the caller
    // can try another.
    if (!notify || notify->property == None)
        return std::nullopt;
    X11ErrorTrap trap(display);
    auto value = read_property(display, requestor, notify->property);
    XDeleteProperty(display, requestor, notify->property);
    // INCR (a selection of hundreds of kilobytes) is no term and is not read.
    if (!value || value->format != 8 || value->type != target)
        return std::nullopt;
    return std::string(value->bytes.begin(), value->bytes.end());
}

}  // namespace

AccessibleSelection read_accessible_selection(unsigned int pid, std::chrono::milliseconds budget) {
    // One budget covers both the search for the application and the search inside its window.
    const Deadline deadline{clock::now() + budget};
    auto application = application_of(pid, deadline);
    if (!application)
        return {};
    const int windows = child_count(application.get());
    for (int index = 0; index < windows && !deadline.passed(); ++index) {
        auto window = child_at(application.get(), index);
        if (!window || !has_state(window.get(), ATSPI_STATE_ACTIVE))
            continue;
        // The first active window decides. If no focus is found in it, the search ends without
        // trying other windows.
        auto focused = find_focused(window.get(), deadline);
        if (!focused)
            return {};
        return selection_of(focused.get());
    }
    return {};
}

std::optional<std::string> read_primary_selection(Display* display, Window active,
                                                  std::chrono::milliseconds timeout) {
    const Deadline deadline{clock::now() + timeout};
    const Window owner = XGetSelectionOwner(display, XA_PRIMARY);
    // PRIMARY is shared by all programs and may hold text selected elsewhere, so an owner from
    // another client is turned down.
    if (owner == None || active == None || !same_client(display, owner, active))
        return std::nullopt;

    // A window per request: a late answer to an earlier, timed-out request goes to a
    // window that no longer exists instead of passing for this one.
    const Window requestor =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    std::optional<std::string> selection;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // UTF-8 is asked for first because STRING covers only Latin-1. Both requests share the
    // deadline, so a first one that timed out leaves the second no time to wait.
    if (auto text = convert_primary(display, requestor, utf8, deadline))
        selection = std::move(text);
    else if (auto latin1 = convert_primary(display, requestor, XA_STRING, deadline))
        selection = latin1_to_utf8(*latin1);
    XDestroyWindow(display, requestor);
    XFlush(display);
    // An empty selection is reported the same way as none.
    if (selection && selection->empty())
        return std::nullopt;
    return selection;
}

ErrorOr<std::unique_ptr<LinuxSelectedText>> LinuxSelectedText::create(Limits limits) {
    auto display = TRY(open_display());
    std::unique_ptr<LinuxSelectedText> selected(new LinuxSelectedText(std::move(display), limits));
    // The probe gets the address of a member, so it starts only once the object is at its final
    // place on the heap.
    probe_accessibility_bus(selected->m_cancellable.get(), &selected->m_accessibility_ready);
    return selected;
}

LinuxSelectedText::LinuxSelectedText(DisplayPtr display, Limits limits)
    : m_display(std::move(display)), m_limits(limits), m_cancellable(g_cancellable_new()) {}

LinuxSelectedText::~LinuxSelectedText() {
    // This is the cancellable that create() gave to the probe, which also holds a pointer into
    // this object.
    g_cancellable_cancel(m_cancellable.get());
}

// Returns nothing when there is no active window, when that window is this program's own or when
// no text is selected.
std::optional<std::string> LinuxSelectedText::selected_text() {
    Display* display = m_display.get();
    const Window active = active_client_window(display);
    if (active == None)
        return std::nullopt;
    // This process answers both AT-SPI and selection requests on the main thread, which
    // is the one asking: it would only wait for its own time-out.
    const std::uint32_t pid = window_pid(display, active);
    if (pid == static_cast<std::uint32_t>(::getpid()))
        return std::nullopt;

    // Until the bus is marked ready, or when the window's process is unknown (0), only PRIMARY is
    // used.
    if (m_accessibility_ready && pid != 0) {
        // AT-SPI is started on first use and once per object. The flag is set before the calls, so
        // later requests go straight to reading.
        if (!m_atspi_initialised) {
            m_atspi_initialised = true;
            atspi_init();
            const auto call = static_cast<gint>(m_limits.accessibility_call.count());
            atspi_set_timeout(call, call);
        }
        auto accessible = read_accessible_selection(pid, m_limits.accessibility_search);
        if (accessible.kind == Kind::Selection)
            return std::move(accessible.text);
        // A definite "nothing selected" ends here, since PRIMARY may still hold text that is no
        // longer highlighted. Other results go on to PRIMARY.
        if (accessible.kind == Kind::NoSelection)
            return std::nullopt;
    }
    return read_primary_selection(display, active, m_limits.primary_selection);
}

}  // namespace quillet::platform::linux_desktop
