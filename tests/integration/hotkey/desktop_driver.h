#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Drives the test desktop from outside, as a user and other applications would.
namespace quillet::test {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or `limit` passes; true when done.
[[nodiscard]] bool run_main_loop_until(const std::function<bool()>& done,
                                       std::chrono::milliseconds limit = 5s);

// A GTK window in its own process (tests/integration/hotkey/test_window.py).
class TestWindow {
  public:
    struct Options {
        std::string instance;
        std::string class_name;
        std::string text;
        std::vector<std::string> icons;  // "SIZE:RRGGBB"
        bool accessibility = false;      // the AT-SPI bridge of GTK
    };
    explicit TestWindow(const Options& options);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    [[nodiscard]] bool ready() const { return m_xid != 0; }
    [[nodiscard]] Window xid() const { return m_xid; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Sends one command line and waits for its "ok".
    [[nodiscard]] bool command(const std::string& line, std::chrono::milliseconds limit = 5s);

  private:
    [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds limit);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
    Window m_xid = 0;
};

// Another X client: activates windows through the window manager, types with XTest and
// holds key grabs of its own.
class DesktopDriver {
  public:
    DesktopDriver();
    ~DesktopDriver();
    DesktopDriver(const DesktopDriver&) = delete;
    DesktopDriver& operator=(const DesktopDriver&) = delete;

    [[nodiscard]] Display* display() const { return m_display; }

    // Asks the window manager to activate the window (as a task bar does) and waits until
    // it is _NET_ACTIVE_WINDOW.
    [[nodiscard]] bool activate(Window window, std::chrono::milliseconds limit = 5s);

    // Presses the keys in order and releases them in reverse order.
    void tap(const std::vector<KeySym>& keys);
    void press(KeySym key);
    void release(KeySym key);

    // A passive grab held by this client, as another application would hold it.
    [[nodiscard]] bool grab(KeySym key, unsigned int modifiers);

    // Makes a held key repeat after 20 ms, every 10 ms (restored when the driver goes).
    void use_fast_auto_repeat();
    // Holds the key for `hold` and counts the presses the server sends for it (the first
    // and its repeats), through a grab of this client's own.
    [[nodiscard]] int count_presses_while_held(KeySym key, std::chrono::milliseconds hold);

  private:
    [[nodiscard]] Window active_window();

    Display* m_display = nullptr;
    Window m_root = 0;
    Atom m_active_atom = 0;
    std::optional<std::pair<unsigned int, unsigned int>> m_saved_repeat;  // delay, interval
};

// Activates the window and waits until its application has the keyboard focus. Tests call
// it for every window right after it appears, so that the window manager's own focusing
// of a new window cannot arrive after a later activation.
[[nodiscard]] bool bring_to_front(DesktopDriver& driver, TestWindow& window);

}  // namespace quillet::test
