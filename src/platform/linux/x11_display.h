#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace quillet::platform::linux_desktop {

struct DisplayClose {
    void operator()(Display* display) const {
        if (display)
            XCloseDisplay(display);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

// A connection of its own to the display named by DISPLAY.
[[nodiscard]] ErrorOr<DisplayPtr> open_display();

// Catches the X errors that requests on one connection cause while it lives, instead of
// Xlib's default of ending the process. Errors of other connections go to the handler
// that was installed before. Main thread only; traps may nest.
class X11ErrorTrap {
  public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has handled every request so far; the first error they
    // caused, as "BadAccess (attempt to access private resource denied)".
    [[nodiscard]] std::optional<std::string> sync();

  private:
    static int handle_error(Display* display, XErrorEvent* event);

    Display* m_display;
    X11ErrorTrap* m_outer;
    XErrorHandler m_previous;
    std::optional<std::string> m_first_error;
};

// A window property read whole. Format-32 items are widened to `long` by Xlib.
struct WindowProperty {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    std::vector<unsigned char> bytes;  // format 8
    std::vector<long> longs;           // format 32

    [[nodiscard]] bool empty() const { return items == 0; }
};

// Nothing when the window has no such property or is gone. Call inside an X11ErrorTrap.
[[nodiscard]] std::optional<WindowProperty> read_property(Display* display, Window window,
                                                          Atom property,
                                                          Atom type = AnyPropertyType);

// The window with the input focus, or its nearest ancestor below the root, for which
// `accept` holds; None when there is none. Errors are the caller's to catch.
[[nodiscard]] Window focus_or_ancestor(Display* display, const std::function<bool(Window)>& accept);

// The client window of the active application: _NET_ACTIVE_WINDOW, else the input focus
// walked up to a window that has WM_CLASS. None when there is neither.
[[nodiscard]] Window active_client_window(Display* display);

// WM_CLASS as (instance, class); nothing when the window has none.
struct WindowClass {
    std::string instance;
    std::string class_name;
};
[[nodiscard]] std::optional<WindowClass> window_class(Display* display, Window window);

// _NET_WM_PID, 0 when the window does not say.
[[nodiscard]] std::uint32_t window_pid(Display* display, Window window);

// True when both windows were created by the same X client (the high bits of a resource
// id name the client that created it).
[[nodiscard]] bool same_client(Display* display, Window a, Window b);

}  // namespace quillet::platform::linux_desktop
