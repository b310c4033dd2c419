#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/json_duplicates.h"

namespace quillet::platform {

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

struct Rect {
    Point origin;
    Size size;
};

struct MonitorInfo {
    Rect geometry;  // logical px, in desktop coordinates
    double scale = 1.0;
};

// How a webview window is built. Sizes are the inner (page) size in logical px.
struct WindowSpec {
    std::string label;
    std::string page;  // e.g. "index.html" or "index.html?overlay=1"
    std::string title;
    Size size;
    bool resizable = true;
    bool decorated = true;
    bool transparent = false;
    bool always_on_top = false;
    bool focusable = true;  // false: never takes the keyboard focus
    bool skip_taskbar = false;
    bool shadow = true;
    bool visible = true;  // shown (and focused when focusable) on creation
    std::optional<Point> position;
};

// A page's call of a named command.
struct CommandRequest {
    std::string window_label;
    std::string command;
    json::Json args;  // always an object
    // Keys the page's message named twice inside `args`, paths relative to `args`; the
    // value above holds only the last of each.
    std::vector<json::DuplicateKey> duplicates_in_args = {};
};

// Settles the page's promise (a value keeps its members' order): a value resolves it, an error rejects it with the error's
// message. May be called from any thread, at most once.
using CommandReply = std::function<void(ErrorOr<json::OrderedJson>)>;
using CommandHandler = std::function<void(CommandRequest, CommandReply)>;

// The desktop shell: main loop, webview windows and the page bridge. Unless a method
// says otherwise it must be called on the main thread.
class Shell {
public:
    virtual ~Shell() = default;

    // Runs the main loop until `quit`; returns the code given to it.
    virtual int run_main_loop() = 0;
    // Ends the main loop with an exit code. Any thread.
    virtual ErrorOr<void> quit(int exit_code) = 0;
    // Hands a closure to the main thread. Any thread.
    virtual ErrorOr<void> run_on_main(std::function<void()> task) = 0;

    // Receives every command a page invokes, on the main thread.
    virtual void set_command_handler(CommandHandler handler) = 0;
    // Called on the main thread when the user asks to close a window; the window
    // stays (the handler decides what to do, typically hiding it).
    virtual void set_close_request_handler(std::function<void(const std::string& label)> handler) = 0;

    virtual ErrorOr<void> create_window(const WindowSpec& desc) = 0;
    // Destroys the window and its page, giving back what they hold; the label can be created
    // again. Answers pending for the old page are dropped. Backends that cannot do it say so.
    virtual ErrorOr<void> release_window(std::string_view label) {
        return Error("window \"" + std::string(label) + "\" cannot be released");
    }
    [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;
    virtual ErrorOr<void> show_window(std::string_view label) = 0;
    virtual ErrorOr<void> hide_window(std::string_view label) = 0;
    virtual ErrorOr<void> focus_window(std::string_view label) = 0;
    virtual ErrorOr<void> unminimize_window(std::string_view label) = 0;
    [[nodiscard]] virtual ErrorOr<bool> is_window_visible(std::string_view label) const = 0;
    // Outer position of the window, logical px.
    [[nodiscard]] virtual ErrorOr<Point> window_position(std::string_view label) const = 0;
    virtual ErrorOr<void> set_window_position(std::string_view label, Point position) = 0;
    virtual ErrorOr<void> set_window_size(std::string_view label, Size size) = 0;
    // Outer size of a shown window (frame included), logical px. Backends that cannot tell
    // report an error, and callers fall back to the size they asked for.
    [[nodiscard]] virtual ErrorOr<Size> window_outer_size(std::string_view label) const {
        return Error("the size of window \"" + std::string(label) + "\" is not known");
    }
    // The monitor showing the window, else the primary one.
    [[nodiscard]] virtual ErrorOr<MonitorInfo> window_monitor(std::string_view label) const = 0;
    // Starts a move of the window with the pointer, as if its title bar were dragged.
    virtual ErrorOr<void> begin_drag(std::string_view label) = 0;
    // Brings the application to the front (before showing a window).
    virtual void activate_application() = 0;

    // Delivers an event to every page. Any thread.
    virtual ErrorOr<void> emit(std::string_view event, const json::OrderedJson& payload) = 0;
};

}  // namespace quillet::platform
