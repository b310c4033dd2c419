#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

// Looks at windows the way the window manager and other clients see them, over a connection of
// its own, so GTK's view of itself is not taken on trust.
namespace quillet::test {

struct NormalHints {
    bool has_min = false;
    bool has_max = false;
    int min_width = 0;
    int min_height = 0;
    int max_width = 0;
    int max_height = 0;
};

class X11Probe {
public:
    X11Probe();
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    [[nodiscard]] bool is_open() const { return m_display != nullptr; }

    // Returns once the window manager has handled everything GTK sent before the call: a request
    // the manager answers with a property change is queued behind GTK's requests.
    [[nodiscard]] bool window_manager_round_trip(std::chrono::milliseconds limit);

    [[nodiscard]] static unsigned long xid(GtkWindow* window);
    // The client window holding the keyboard focus (GTK focuses a child of its toplevel).
    [[nodiscard]] unsigned long focused_toplevel();
    [[nodiscard]] std::optional<unsigned long> active_window();
    [[nodiscard]] std::string net_wm_name(unsigned long window);
    [[nodiscard]] NormalHints normal_hints(unsigned long window);
    // Atom names in the window's _NET_WM_STATE, as the window manager keeps it.
    [[nodiscard]] std::vector<std::string> net_wm_state(unsigned long window);
    // Client area size as the server has it.
    [[nodiscard]] std::pair<int, int> client_size(unsigned long window);
    // The colour of a screen pixel as 0xRRGGBB, read from the root window (what a compositor
    // shows).
    [[nodiscard]] unsigned long screen_pixel(int x, int y);
    // Asks the window manager to close the window, as a task bar or the title bar button does.
    void request_close(unsigned long window);

private:
    Display* m_display = nullptr;
};

}  // namespace quillet::test
