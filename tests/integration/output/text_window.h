#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace quillet::testing {

// The small GTK window of text_window.py with one multi-line text field, or a real application
// through typing_peer.py, run as a child process on the current DISPLAY and driven over its
// standard input and output. Keys reach it without an input method unless `input_method` is
// set: then the toolkits' modules named by the environment (GTK_IM_MODULE, QT_IM_MODULE,
// XMODIFIERS) are used.
class TextWindow {
  public:
    explicit TextWindow(const std::string& script, const std::vector<std::string>& arguments = {},
                        bool input_method = false) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
            throw std::runtime_error("text window: pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        // The plain input method of GTK, so no input-method daemon sits between keys and text.
        std::vector<std::string> environment = {"NO_AT_BRIDGE=1"};
        if (input_method)
            environment.push_back("TYPING_PEER_INPUT_METHOD=1");
        else
            environment.push_back("GTK_IM_MODULE=gtk-im-context-simple");
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            if ((input_method || !variable.starts_with("GTK_IM_MODULE=")) &&
                !variable.starts_with("NO_AT_BRIDGE="))
                environment.push_back(variable);
        }
        std::vector<char*> envp;
        for (auto& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string python = "/usr/bin/python3";
        std::vector<std::string> args = {python, script};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_in = to_child[1];
        m_out = from_child[0];
        if (spawned != 0)
            throw std::runtime_error("text window: cannot start python3");
        // A browser takes its time to start on a busy machine.
        expect("ready", std::chrono::seconds(90));
    }

    ~TextWindow() {
        (void)!::write(m_in, "quit\n", 5);
        ::close(m_in);
        ::close(m_out);
        // The window ends on "quit", and also when its input closes; one that hangs (its
        // display gone) is ended after 10 s, so that the test fails instead of hanging.
        int status = 0;
        for (int round = 0; round < 100; ++round) {
            if (::waitpid(m_pid, &status, WNOHANG) != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }

    TextWindow(const TextWindow&) = delete;
    TextWindow& operator=(const TextWindow&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }

    // Empties the field and waits until the window has the keyboard focus.
    void focus() {
        send("focus");
        expect("focused");
    }

    // The field's text once the window has handled every event the server holds for it.
    [[nodiscard]] std::string text() {
        send("text");
        return expect("text").get<std::string>();
    }

    // What the window shows now, for a test that waits until it shows a text it knows: the real
    // applications' "text" waits until their text has not changed for a second.
    [[nodiscard]] std::string text_now() {
        send("text-now");
        return expect("text").get<std::string>();
    }

    // The same once nothing has changed it for a while: text an input method commits comes
    // on a connection of its own, after the window has handled the server's events.
    [[nodiscard]] std::string quiet_text() {
        send("quiet-text");
        return expect("text").get<std::string>();
    }

    // What the input method composes in the field, once it composes `text` after
    // watch_composing(text) (GTK window only).
    void watch_composing(const std::string& text) { send("preedit " + text); }
    [[nodiscard]] std::string composing() { return expect("preedit").get<std::string>(); }

  private:
    void send(const std::string& command) {
        const std::string line = command + "\n";
        if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("text window: write");
    }

    nlohmann::json expect(const std::string& key,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            const auto newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                const std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                auto reply = nlohmann::json::parse(line);
                if (reply.contains(key))
                    return reply[key];
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                throw std::runtime_error("text window: no \"" + key + "\" reply");
            char chunk[65536];
            const ssize_t got = ::read(m_out, chunk, sizeof chunk);
            if (got <= 0)
                throw std::runtime_error("text window: ended");
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

}  // namespace quillet::testing
