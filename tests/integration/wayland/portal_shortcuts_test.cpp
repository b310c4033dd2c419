// The hotkey through the GlobalShortcuts portal, against a portal of the test's own on a real
// session bus (fake_portal.py): what is bound, and presses and releases arriving as such.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/wayland/portal_global_shortcuts.h"

// Runs a Python portal as a child process and checks PortalGlobalShortcuts against it. Commands go
// to the child one per line over a pipe, and its answers come back as JSON lines that are looked
// up by key. Presses and releases are instead awaited in the default GLib main context, so a test
// has to run that loop before it looks at the recorded states.
extern char** environ;

namespace quillet::platform::wayland {
namespace {

// fake_portal.py as a child, driven over its standard input and output.
class FakePortal {
  public:
    FakePortal() {
        int to_child[2], from_child[2];
        // Close-on-exec keeps the parent's pipe ends out of the child; the copies made by dup2
        // below lose the flag and stay open as its standard input and output.
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::string python = "/usr/bin/python3", script = QUILLET_FAKE_PORTAL;
        char* argv[] = {python.data(), script.data(), nullptr};
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ);
        // With the parent's copy of the child's output end closed, read() reports end of file once
        // the child exits, instead of the wait running to its deadline.
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_in = to_child[1];
        m_out = from_child[0];
        if (spawned != 0)
            throw std::runtime_error("cannot start the fake portal");
        expect("ready");
    }
    ~FakePortal() {
        send("quit");
        ::close(m_in);
        ::close(m_out);
        ::waitpid(m_pid, nullptr, 0);
    }

    void send(const std::string& command) {
        const std::string line = command + "\n";
        (void)!::write(m_in, line.data(), line.size());
    }

    // Returns the value from the first line that has the key and drops the lines before it, so
    // answers have to be awaited in the order they arrive. The 30 seconds cover the whole call,
    // not each read.
    nlohmann::json expect(const std::string& key) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            // One read may bring half a line or several lines; what follows the newline stays
            // buffered for the next call.
            if (const auto newline = m_buffer.find('\n'); newline != std::string::npos) {
                auto reply = nlohmann::json::parse(m_buffer.substr(0, newline));
                m_buffer.erase(0, newline + 1);
                if (reply.contains(key))
                    return reply[key];
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{m_out, POLLIN, 0};
            // The remaining time is checked first because poll() takes a negative timeout as no
            // limit.
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                throw std::runtime_error("fake portal: no \"" + key + "\"");
            char chunk[4096];
            const ssize_t got = ::read(m_out, chunk, sizeof chunk);
            if (got <= 0)
                throw std::runtime_error("fake portal ended");
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Runs the main loop until `done` or a deadline.
template <typename Done>
bool run_main_loop_until(Done done) {
    bool expired = false;
    // The timer also wakes the blocking iteration below when no other event arrives.
    const guint timer = g_timeout_add_seconds(
        10,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    // An expired timer has already removed itself. One still pending must go, as it points to a
    // local variable.
    if (!expired)
        g_source_remove(timer);
    return done();
}

TEST(PortalGlobalShortcuts, WithoutAPortalCreationFails) {
    EXPECT_TRUE(PortalGlobalShortcuts::create().is_error());
}

TEST(PortalGlobalShortcuts, BindsTheHotkeyAndReportsPressAndRelease) {
    // Declared before the shortcuts, so it outlives them and is still running when they are
    // destroyed.
    FakePortal portal;
    auto created = PortalGlobalShortcuts::create();
    ASSERT_FALSE(created.is_error()) << created.error().to_string();
    auto& shortcuts = *created.value();

    std::vector<ShortcutState> states;
    auto registered = shortcuts.register_shortcut(
        "CmdOrCtrl+Shift+Space", [&](ShortcutState state) { states.push_back(state); });
    ASSERT_FALSE(registered.is_error()) << registered.error().to_string();
    const auto bound = portal.expect("bound");
    EXPECT_EQ(bound["id"], "toggle");
    // Modifiers arrive in capitals and the key as its keysym name: CmdOrCtrl becomes CTRL, and
    // Space becomes space.
    EXPECT_EQ(bound["trigger"], "CTRL+SHIFT+space");

    portal.send("press");
    portal.send("release");
    ASSERT_TRUE(run_main_loop_until([&] { return states.size() == 2; }));
    EXPECT_EQ(states,
              (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));

    // A new hotkey takes a new session, whose presses come through as well.
    registered = shortcuts.register_shortcut("Alt+F9",
                                             [&](ShortcutState state) { states.push_back(state); });
    ASSERT_FALSE(registered.is_error()) << registered.error().to_string();
    EXPECT_EQ(portal.expect("bound")["trigger"], "ALT+F9");
    portal.send("press");
    // Two states remain from the first hotkey, so the new press makes three.
    ASSERT_TRUE(run_main_loop_until([&] { return states.size() == 3; }));
    EXPECT_EQ(states.back(), ShortcutState::Pressed);

    const auto refused = shortcuts.register_shortcut("Shift+Nothing", [](ShortcutState) {});
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(), REGISTER_SHORTCUT_FAILED);
}

}  // namespace
}  // namespace quillet::platform::wayland
