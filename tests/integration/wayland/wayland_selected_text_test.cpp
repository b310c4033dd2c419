// The selected text on a Wayland desktop: the focused field's selection read through AT-SPI,
// with the active application found on the accessibility bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/wayland/atspi_selected_text.h"
#include "stand_in_keyboard.h"

extern char** environ;

namespace quillet::platform::wayland {
namespace {

using namespace std::chrono_literals;

bool run_main_loop_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    bool expired = false;
    const guint timer = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    return done();
}

// accessible_window.py as a child, driven over its standard input and output. Its window has
// the focus once it is constructed.
class AccessibleWindow {
  public:
    AccessibleWindow(std::string app_id, std::string text) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::string python = "/usr/bin/python3", script = QUILLET_ACCESSIBLE_WINDOW;
        char* argv[] = {python.data(), script.data(), app_id.data(), text.data(), nullptr};
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_in = to_child[1];
        m_out = from_child[0];
        if (spawned != 0 || read_line() != "ready")
            throw std::runtime_error("the accessible window did not start");
    }
    ~AccessibleWindow() {
        (void)!::write(m_in, "quit\n", 5);
        ::close(m_in);
        ::close(m_out);
        ::waitpid(m_pid, nullptr, 0);
    }

    void select(int start, int end) {
        const std::string line =
            "select " + std::to_string(start) + " " + std::to_string(end) + "\n";
        (void)!::write(m_in, line.data(), line.size());
        if (read_line() != "ok")
            throw std::runtime_error("the accessible window did not select");
    }

  private:
    std::string read_line() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (m_buffer.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char chunk[256];
            const ssize_t got = ::read(m_out, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
        const auto newline = m_buffer.find('\n');
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return line;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

TEST(WaylandSelectedText, TheActiveApplicationsFocusedFieldOnly) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    testing::StandInKeyboard seat;
    // Generous limits: the test windows share a loaded machine.
    auto selected =
        AtspiSelectedText::create({.accessibility_call = 3s, .accessibility_search = 5s});
    ASSERT_TRUE(run_main_loop_until([&] { return selected->accessibility_ready(); }, 10s))
        << "the session bus did not start the accessibility bus";

    AccessibleWindow editor("quillet-test-editor", "select me please");
    editor.select(7, 9);
    // Read twice: the first call sets AT-SPI up, and an application's tree may still be
    // registering with the bus right after start.
    (void)selected->selected_text();
    EXPECT_EQ(selected->selected_text(), "me");
    editor.select(3, 3);
    EXPECT_EQ(selected->selected_text(), std::nullopt);
    editor.select(0, 6);
    EXPECT_EQ(selected->selected_text(), "select");

    // Another application in front: the editor's selection is not the user's selection there.
    // (GTK selects an entry's whole text when it takes the focus; the selection is emptied.)
    AccessibleWindow other("quillet-test-other", "nothing selected");
    other.select(0, 0);
    (void)selected->selected_text();
    EXPECT_EQ(selected->selected_text(), std::nullopt);
}

}  // namespace
}  // namespace quillet::platform::wayland
