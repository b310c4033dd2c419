/*
 * Plays the desktop shell in memory. Window operations look a label up in a map and change its
 * record, and most of them first add a line such as "show main" to a call log. Closures meant for
 * the main thread wait in a queue, and emitted events go to a list of their own. A test drives the
 * other direction itself: it drains the queue, fires a close request or invokes the stored command
 * handler, then checks the log, the events and the window records.
 */
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace quillet::testing {

// Records what the core asks of the desktop shell. Windows exist as plain records;
// `run_on_main` queues closures until the test runs them with `run_pending`.
class FakeShell final : public platform::Shell {
public:
    struct Window {
        platform::WindowSpec desc;
        bool visible = false;
        bool minimized = false;
        platform::Point position;
    };
    struct Emitted {
        std::string event;
        json::OrderedJson payload;
    };

    // Returns at once instead of looping: the result is the code of the last quit(), or 0 if there
    // was none.
    int run_main_loop() override { return m_exit_code; }
    ErrorOr<void> quit(int exit_code) override {
        std::lock_guard lock(m_mutex);
        // Pushed directly rather than through record(), which would lock the mutex already held
        // here.
        m_calls.push_back("quit " + std::to_string(exit_code));
        m_exit_code = exit_code;
        return {};
    }
    ErrorOr<void> run_on_main(std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_main_queue.push_back(std::move(task));
        return {};
    }
    // Runs the closures handed to the main thread so far; returns how many ran.
    int run_pending() {
        int ran = 0;
        for (;;) {
            // The closure is moved out under the lock but run after the lock is released, so it
            // may itself call run_on_main(), emit() or a window method without deadlocking.
            // Closures queued this way run in the same call: one closure that queues a second
            // gives a result of 2. A closure that always queues itself again would keep this loop
            // from ending.
            std::function<void()> task;
            {
                std::lock_guard lock(m_mutex);
                if (m_main_queue.empty())
                    return ran;
                task = std::move(m_main_queue.front());
                m_main_queue.pop_front();
            }
            task();
            ++ran;
        }
    }
    [[nodiscard]] std::size_t pending() const {
        std::lock_guard lock(m_mutex);
        return m_main_queue.size();
    }

    void set_command_handler(platform::CommandHandler handler) override { m_command_handler = std::move(handler); }
    void set_close_request_handler(std::function<void(const std::string&)> handler) override {
        m_close_handler = std::move(handler);
    }

    ErrorOr<void> create_window(const platform::WindowSpec& desc) override {
        // Logged before the duplicate check, so a failed creation shows up in calls() as well. The
        // other logged window operations follow the same order: the log tells what was asked, not
        // what succeeded.
        record("create " + desc.label);
        if (m_windows.contains(desc.label))
            return Error("window exists: " + desc.label);
        // A window starts out unminimized, with the visibility its spec asks for, and at a default
        // Point when the spec gives no position.
        m_windows[desc.label] = Window{desc, desc.visible, false, desc.position.value_or(platform::Point{})};
        return {};
    }
    ErrorOr<void> release_window(std::string_view label) override {
        record("release " + std::string(label));
        // Used only for its error: an unknown label returns here and nothing is erased.
        TRY(find(label));
        m_windows.erase(std::string(label));
        return {};
    }
    bool has_window(std::string_view label) const override { return m_windows.contains(std::string(label)); }
    ErrorOr<void> show_window(std::string_view label) override {
        record("show " + std::string(label));
        auto* window = TRY(find(label));
        window->visible = true;
        return {};
    }
    ErrorOr<void> hide_window(std::string_view label) override {
        record("hide " + std::string(label));
        auto* window = TRY(find(label));
        window->visible = false;
        return {};
    }
    ErrorOr<void> focus_window(std::string_view label) override {
        record("focus " + std::string(label));
        TRY(find(label));
        return {};
    }
    ErrorOr<void> unminimize_window(std::string_view label) override {
        record("unminimize " + std::string(label));
        auto* window = TRY(find(label));
        window->minimized = false;
        return {};
    }
    ErrorOr<bool> is_window_visible(std::string_view label) const override {
        // Looks the label up itself because find() is not const; the error text is the same.
        auto found = m_windows.find(std::string(label));
        if (found == m_windows.end())
            return Error("no window labelled \"" + std::string(label) + "\"");
        return found->second.visible;
    }
    ErrorOr<platform::Point> window_position(std::string_view label) const override {
        auto found = m_windows.find(std::string(label));
        if (found == m_windows.end())
            return Error("no window labelled \"" + std::string(label) + "\"");
        return found->second.position;
    }
    ErrorOr<void> set_window_position(std::string_view label, platform::Point position) override {
        record("move " + std::string(label) + " " + std::to_string(position.x) + "," + std::to_string(position.y));
        auto* window = TRY(find(label));
        window->position = position;
        return {};
    }
    ErrorOr<void> set_window_size(std::string_view label, platform::Size size) override {
        // Leaves no line in the call log; a test sees the change through window_outer_size() or
        // the window record.
        auto* window = TRY(find(label));
        window->desc.size = size;
        return {};
    }
    ErrorOr<platform::Size> window_outer_size(std::string_view label) const override {
        auto found = m_windows.find(std::string(label));
        if (found == m_windows.end())
            return Error("no window labelled \"" + std::string(label) + "\"");
        return found->second.desc.size;
    }
    ErrorOr<platform::MonitorInfo> window_monitor(std::string_view) const override {
        // The label is ignored, so every window is on the same monitor, even one that was never
        // created. Reset m_monitor to make this call fail.
        if (!m_monitor)
            return Error("no monitor");
        return *m_monitor;
    }
    ErrorOr<void> begin_drag(std::string_view label) override {
        record("drag " + std::string(label));
        TRY(find(label));
        return {};
    }
    void activate_application() override { record("activate"); }

    ErrorOr<void> emit(std::string_view event, const json::OrderedJson& payload) override {
        std::lock_guard lock(m_mutex);
        // Kept apart from the call log, so the order between an event and a window call cannot be
        // read back.
        m_emitted.push_back({std::string(event), payload});
        return {};
    }

    // Returns a copy taken under the lock, so the result does not change as later calls arrive.
    [[nodiscard]] std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    [[nodiscard]] std::vector<Emitted> emitted() const {
        std::lock_guard lock(m_mutex);
        return m_emitted;
    }
    // Null for an unknown label. The pointer leads to the live record: it shows later changes and
    // stays valid until that window is released, whatever happens to other windows.
    [[nodiscard]] const Window* window(const std::string& label) const {
        auto found = m_windows.find(label);
        return found == m_windows.end() ? nullptr : &found->second;
    }
    // Plays the user closing a window. Only the handler is told; the record stays until the code
    // under test hides or releases it.
    void close_request(const std::string& label) {
        if (m_close_handler)
            m_close_handler(label);
    }
    platform::CommandHandler& command_handler() { return m_command_handler; }
    std::optional<platform::MonitorInfo> m_monitor = platform::MonitorInfo{{{0, 0}, {1920, 1080}}, 1.0};

private:
    void record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    ErrorOr<Window*> find(std::string_view label) {
        auto found = m_windows.find(std::string(label));
        if (found == m_windows.end())
            return Error("no window labelled \"" + std::string(label) + "\"");
        return &found->second;
    }

    // Held while the closure queue, the call log or the event list is used; mutable so that the
    // const readers can lock it.
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_main_queue;
    std::map<std::string, Window> m_windows;
    std::vector<std::string> m_calls;
    std::vector<Emitted> m_emitted;
    platform::CommandHandler m_command_handler;
    std::function<void(const std::string&)> m_close_handler;
    int m_exit_code = 0;
};

}  // namespace quillet::testing
