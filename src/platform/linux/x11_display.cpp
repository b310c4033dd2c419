/*
 * Opens the X connection and answers questions about windows on it: properties, class, process id,
 * and which client window is active. The lookups lean on an error trap, because another client's
 * window can vanish between two requests and Xlib's default error handler would end the process.
 * Traps form a chain through one global pointer, with the handler choosing a trap by connection,
 * so they must be destroyed in the reverse order of their creation. Window lookups build on the
 * property reader and the class reader, and report absence as an empty optional, None or 0.
 */
#include "platform/linux/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

namespace quillet::platform::linux_desktop {

namespace {

// The innermost trap; the handler runs on whichever thread reads a connection's replies.
std::atomic<X11ErrorTrap*> g_innermost_trap{nullptr};

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data)
            XFree(data);
    }
};

// The request code serves as both lookup key and fallback text, so a code 140 without a database
// entry ends the message with "in 140".
std::string error_text(Display* display, const XErrorEvent& event) {
    char description[256] = {};
    XGetErrorText(display, event.error_code, description, sizeof description);
    char request[128] = {};
    const std::string code = std::to_string(event.request_code);
    XGetErrorDatabaseText(display, "XRequest", code.c_str(), code.c_str(), request, sizeof request);
    return std::string(description) + " in " + request;
}

}  // namespace

ErrorOr<DisplayPtr> open_display() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        return Error("XOpenDisplay",
                     std::string("cannot open display \"") + (name ? name : "") + "\"");
    }
    return display;
}

X11ErrorTrap::X11ErrorTrap(Display* display)
    : m_display(display),
      m_outer(g_innermost_trap.load()),
      m_previous(XSetErrorHandler(&handle_error)) {
    g_innermost_trap.store(this);
}

X11ErrorTrap::~X11ErrorTrap() {
    // Errors of requests made under the trap must arrive before the handler goes.
    XSync(m_display, False);
    g_innermost_trap.store(m_outer);
    XSetErrorHandler(m_previous);
}

// Waits until the server has processed everything sent so far, then hands over the first error and
// clears it, so the next call reports only later ones.
std::optional<std::string> X11ErrorTrap::sync() {
    XSync(m_display, False);
    return std::exchange(m_first_error, std::nullopt);
}

int X11ErrorTrap::handle_error(Display* display, XErrorEvent* event) {
    X11ErrorTrap* outermost = nullptr;
    for (auto* trap = g_innermost_trap.load(); trap; trap = trap->m_outer) {
        if (trap->m_display == display) {
            if (!trap->m_first_error)
                trap->m_first_error = error_text(display, *event);
            return 0;
        }
        outermost = trap;
    }
    // An inner trap's m_previous is this very function, and calling it would recurse without end.
    // The outermost trap holds the handler that was installed before the chain began.
    const XErrorHandler previous = outermost ? outermost->m_previous : nullptr;
    return previous ? previous(display, event) : 0;
}

std::optional<WindowProperty> read_property(Display* display, Window window, Atom property,
                                            Atom type) {
    WindowProperty result;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    // Asks for up to 16 MiB (the length is in 32-bit units), far above any icon or name.
    const int status =
        XGetWindowProperty(display, window, property, 0, 4L * 1024 * 1024, False, type,
                           &result.type, &result.format, &result.items, &remaining, &raw);
    std::unique_ptr<unsigned char, XFreeDeleter> owned(raw);
    if (status != Success || result.type == None || !raw)
        return std::nullopt;
    // On a type mismatch the server reports the actual type but sends no items, which would
    // otherwise pass for an empty property.
    if (type != AnyPropertyType && result.type != type)
        return std::nullopt;
    if (result.format == 8) {
        result.bytes.assign(raw, raw + result.items);
    } else if (result.format == 32) {
        // Xlib delivers format 32 items as C longs, 8 bytes each on 64-bit Linux, so they can't be
        // read as 32-bit integers.
        const long* items = reinterpret_cast<const long*>(raw);
        result.longs.assign(items, items + result.items);
    } else {
        return std::nullopt;
    }
    return result;
}

Window active_client_window(Display* display) {
    X11ErrorTrap trap(display);
    const Window root = DefaultRootWindow(display);
    const Atom active_atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    if (auto active = read_property(display, root, active_atom, XA_WINDOW);
        active && !active->longs.empty()) {
        const auto window = static_cast<Window>(active->longs[0]);
        // The property can name a window that is already gone; requiring a readable class filters
        // that out and leads to the focus search below.
        if (window != None && window_class(display, window))
            return window;
    }

    return focus_or_ancestor(
        display, [display](Window window) { return window_class(display, window).has_value(); });
}

// Climbs from the focused window, often an inner child, to the first one accepted, stopping before
// the root. It sets no trap itself, so the caller should hold one across the call.
Window focus_or_ancestor(Display* display, const std::function<bool(Window)>& accept) {
    const Window root = DefaultRootWindow(display);
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(display, &focus, &revert_to);
    while (focus != None && focus != PointerRoot && focus != root) {
        if (accept(focus))
            return focus;
        Window query_root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, focus, &query_root, &parent, &children, &count))
            return None;
        if (children)
            XFree(children);
        focus = parent;
    }
    return None;
}

std::optional<WindowClass> window_class(Display* display, Window window) {
    X11ErrorTrap trap(display);
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return std::nullopt;
    WindowClass result{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return result;
}

std::uint32_t window_pid(Display* display, Window window) {
    X11ErrorTrap trap(display);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    auto pid = read_property(display, window, pid_atom, XA_CARDINAL);
    if (!pid || pid->longs.empty())
        return 0;
    // A property that isn't format 32 leaves longs empty and has already returned 0, the value for
    // an unknown pid.
    return static_cast<std::uint32_t>(pid->longs[0]);
}

bool same_client(Display* display, Window a, Window b) {
    // A client's resource ids share their high bits and differ within the mask. With mask
    // 0x1fffff, 0x3a00007 and 0x3a00120 both reduce to 0x3a00000 and match, while 0x3c00007 does
    // not. No request to the server is needed.
    const XID mask = reinterpret_cast<_XDisplay*>(display)->resource_mask;
    return (a & ~mask) == (b & ~mask);
}

}  // namespace quillet::platform::linux_desktop
