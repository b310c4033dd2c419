/*
 * Queries and prods windows through an X connection separate from GTK's, so answers come from the
 * X server rather than from GTK's own state. The methods share one display, which stays null when
 * it cannot be opened; apart from the static id lookup they use it unchecked, so is_open() has to
 * be true first. A caller usually turns a GtkWindow into an X id, waits for the window manager to
 * catch up, and then reads properties, geometry or pixels by that id. The property readers work
 * alike: intern the atom, fetch, check the reply's format, copy, then free Xlib's buffer.
 */
#include "x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>

namespace quillet::test {

X11Probe::X11Probe() : m_display(XOpenDisplay(nullptr)) {}

X11Probe::~X11Probe() {
    if (m_display)
        XCloseDisplay(m_display);
}

// Yields 0 until the widget is realized, because GTK creates the GdkWindow only then.
unsigned long X11Probe::xid(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window ? gdk_x11_window_get_xid(gdk_window) : 0;
}

bool X11Probe::window_manager_round_trip(std::chrono::milliseconds limit) {
    // GTK's own requests must have reached the server before ours.
    gdk_display_sync(gdk_display_get_default());
    Window root = DefaultRootWindow(m_display);
    Window probe = XCreateSimpleWindow(m_display, root, 0, 0, 1, 1, 0, 0, 0);
    // Selected before the request goes out; otherwise the server would not report the property
    // change and the wait would run to its limit.
    XSelectInput(m_display, probe, PropertyChangeMask);
    Atom request = XInternAtom(m_display, "_NET_REQUEST_FRAME_EXTENTS", False);
    Atom extents = XInternAtom(m_display, "_NET_FRAME_EXTENTS", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = probe;
    event.xclient.message_type = request;
    event.xclient.format = 32;
    // Sent to the root with the substructure masks, which is how a client message reaches the
    // window manager. The window field still names the probe, so the answer lands there.
    XSendEvent(m_display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(m_display);

    auto deadline = std::chrono::steady_clock::now() + limit;
    bool answered = false;
    while (!answered) {
        // Drain what Xlib has already read before polling: poll() sees only the socket, so an
        // event sitting in Xlib's queue would not wake it. Unrelated events are discarded.
        while (!answered && XPending(m_display) > 0) {
            XNextEvent(m_display, &event);
            answered = event.type == PropertyNotify && event.xproperty.window == probe &&
                       event.xproperty.atom == extents;
        }
        if (answered)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast truncates, so 0.4 ms left counts as 0 and ends the wait. Stopping here also
        // keeps a negative timeout, which means wait forever, from reaching poll().
        if (left.count() <= 0)
            break;
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
    }
    XDestroyWindow(m_display, probe);
    XSync(m_display, False);
    return answered;
}

unsigned long X11Probe::focused_toplevel() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    Atom wm_state = XInternAtom(m_display, "WM_STATE", False);
    // Walk up to the window that carries WM_STATE: the client the window manager manages.
    for (Window window = focus; window > PointerRoot;) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Only the presence of the property matters: the server reports type None when the window
        // lacks it, whatever its contents would be.
        bool managed = XGetWindowProperty(m_display, window, wm_state, 0, 2, False, AnyPropertyType,
                                          &type, &format, &count, &after, &data) == Success &&
                       type != None;
        if (data)
            XFree(data);
        if (managed)
            return window;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int child_count = 0;
        if (!XQueryTree(m_display, window, &root, &parent, &children, &child_count))
            break;
        if (children)
            XFree(children);
        // A parent equal to the root means no ancestor carried WM_STATE, so the window that had
        // the focus is returned instead.
        if (parent == root)
            break;
        window = parent;
    }
    return focus;
}

// Empty when the property is missing or is not exactly one window id. A stored 0 is still returned
// as a value, so "nothing active" differs from "not published".
std::optional<unsigned long> X11Probe::active_window() {
    Atom property = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> active;
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), property, 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        active = reinterpret_cast<unsigned long*>(data)[0];
    if (data)
        XFree(data);
    return active;
}

std::string X11Probe::net_wm_name(unsigned long window) {
    Atom property = XInternAtom(m_display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string name;
    // The length is in 32-bit units, so at most 1024 * 4 = 4096 bytes of the title are read. With
    // format 8 the count is in bytes, not characters.
    if (XGetWindowProperty(m_display, window, property, 0, 1024, False, utf8, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 8)
        name.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return name;
}

NormalHints X11Probe::normal_hints(unsigned long window) {
    XSizeHints hints{};
    long supplied = 0;
    NormalHints result;
    if (!XGetWMNormalHints(m_display, window, &hints, &supplied))
        return result;
    // The flags tell a limit that was set from one left out; the sizes mean something only when
    // the matching flag is true.
    result.has_min = (hints.flags & PMinSize) != 0;
    result.has_max = (hints.flags & PMaxSize) != 0;
    result.min_width = hints.min_width;
    result.min_height = hints.min_height;
    result.max_width = hints.max_width;
    result.max_height = hints.max_height;
    return result;
}

std::vector<std::string> X11Probe::net_wm_state(unsigned long window) {
    Atom property = XInternAtom(m_display, "_NET_WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(m_display, window, property, 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(m_display, reinterpret_cast<Atom*>(data)[i]);
            if (name) {
                names.emplace_back(name);
                XFree(name);
            }
        }
    }
    if (data)
        XFree(data);
    return names;
}

std::pair<int, int> X11Probe::client_size(unsigned long window) {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    // The width and height exclude the window's border.
    XGetGeometry(m_display, window, &root, &x, &y, &width, &height, &border, &depth);
    return {static_cast<int>(width), static_cast<int>(height)};
}

unsigned long X11Probe::screen_pixel(int x, int y) {
    XImage* image =
        XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return ~0UL;
    // Keeps the low 24 bits: 0xFF336699 becomes 0x336699. A real colour therefore cannot equal the
    // ~0UL returned on failure.
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// Only flushes the request and does not wait, so the window may still exist on return.
void X11Probe::request_close(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // a pager or task bar asks
    XSendEvent(m_display, DefaultRootWindow(m_display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(m_display);
}

}  // namespace quillet::test
