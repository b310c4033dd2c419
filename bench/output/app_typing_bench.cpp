// Typing the long mixed line into a real application of each toolkit, on an idle machine and
// on a busy one (six busy processes on two cores): characters per second while typing, and
// how many sessions arrived exactly.
//
// Run:  tests/support/desktop.sh build/bench/output/quillet_app_typing_bench [SESSIONS] [APP...]
// Under tests/support/input_method.sh (ibus or fcitx5) it types through the input method, as the
// program does when one serves the focused application; with IBus it also says how long each job
// kept our engine selected, which is how long the desktop's input-source indicator shows it, and
// the same for a one-word job.
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/text.h"
#include "output/cpu_load.h"
#include "output/ibus_watch.h"
#include "output/text_window.h"
#include "output/type_text.h"
#include "output/typing_cases.h"
#include "platform/linux/input_method/input_method_keyboard.h"
#include "platform/linux/xtest_keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
    std::string app;
    const char* load;
    std::size_t characters = 0;
    double seconds = 0;
    int exact = 0;
    int sessions = 0;
};

// How long each stretch with our engine selected lasted, from the daemon's own signal.
class SelectedEngineWatch {
  public:
    SelectedEngineWatch() : m_context(g_main_context_new()) {
        g_main_context_push_thread_default(m_context);
        m_connection = quillet::testing::connect_to_ibus();
        if (m_connection)
            m_subscription = g_dbus_connection_signal_subscribe(
                m_connection, nullptr, "org.freedesktop.IBus", "GlobalEngineChanged", nullptr,
                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_changed, this, nullptr);
        g_main_context_pop_thread_default(m_context);
        if (m_connection)
            m_thread = std::thread([this] {
                while (!m_stop)
                    g_main_context_iteration(m_context, TRUE);
            });
    }
    ~SelectedEngineWatch() {
        m_stop = true;
        g_main_context_wakeup(m_context);
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection) {
            g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
            g_object_unref(m_connection);
        }
        g_main_context_unref(m_context);
    }
    SelectedEngineWatch(const SelectedEngineWatch&) = delete;
    SelectedEngineWatch& operator=(const SelectedEngineWatch&) = delete;

    // The stretches so far, in milliseconds, and forgets them.
    std::vector<double> take() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last signal's way
        std::lock_guard lock(m_mutex);
        return std::exchange(m_stretches, {});
    }

  private:
    static void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* parameters, gpointer data) {
        auto* self = static_cast<SelectedEngineWatch*>(data);
        const char* name = nullptr;
        g_variant_get(parameters, "(&s)", &name);
        const bool ours = std::string(name) == "quillet-typing";
        std::lock_guard lock(self->m_mutex);
        if (ours && !self->m_since) {
            self->m_since = Clock::now();
        } else if (!ours && self->m_since) {
            self->m_stretches.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - *self->m_since).count());
            self->m_since.reset();
        }
    }

    GMainContext* m_context;
    GDBusConnection* m_connection = nullptr;
    unsigned m_subscription = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::optional<Clock::time_point> m_since;
    std::vector<double> m_stretches;
};

void print_stretches(const char* what, std::vector<double> stretches) {
    if (stretches.empty())
        return;
    std::sort(stretches.begin(), stretches.end());
    std::printf("  our engine selected, %s: median %.0f ms (%.0f-%.0f ms, %zu jobs)\n", what,
                stretches[stretches.size() / 2], stretches.front(), stretches.back(),
                stretches.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 8;
    std::vector<std::string> apps;
    for (int i = 2; i < argc; ++i)
        apps.push_back(argv[i]);
    if (apps.empty())
        apps = {"gtk", "xterm", "chromium", "featherpad"};
    const std::string& text = quillet::testing::LONG_MIXED_LINE;
    const std::string toolkit_module = std::getenv("GTK_IM_MODULE") ? std::getenv("GTK_IM_MODULE") : "";
    const bool input_method = toolkit_module == "ibus" || toolkit_module == "fcitx";
    auto keyboard = quillet::platform::linux_desktop::create_xtest_keyboard();
    if (input_method)
        keyboard = quillet::platform::linux_desktop::input_method::create_input_method_keyboard(
            std::move(keyboard));
    std::unique_ptr<SelectedEngineWatch> engine_watch;
    if (toolkit_module == "ibus")
        engine_watch = std::make_unique<SelectedEngineWatch>();
    std::vector<Row> rows;
    for (const auto& app : apps) {
        quillet::testing::TextWindow window =
            app == "gtk" ? quillet::testing::TextWindow(QUILLET_TEXT_WINDOW, {}, input_method)
                         : quillet::testing::TextWindow(QUILLET_TYPING_PEER, {app}, input_method);
        for (const bool busy : {false, true}) {
            Row row{app, busy ? "busy" : "idle"};
            for (int s = 0; s < sessions; ++s) {
                window.focus();
                std::unique_ptr<quillet::testing::CpuLoad> load;
                if (busy)
                    load = std::make_unique<quillet::testing::CpuLoad>(
                        quillet::testing::BUSY_PROCESSES, 60);
                // No pauses: the raw typing speed, as when a stopping session fast-forwards.
                std::atomic<bool> fast_forward{true};
                const auto started = Clock::now();
                std::mutex turn;
                auto typed = quillet::output::type_text(text, fast_forward, *keyboard, turn);
                row.seconds += std::chrono::duration<double>(Clock::now() - started).count();
                row.characters += quillet::text::char_count(text);
                const std::string arrived = input_method ? window.quiet_text() : window.text();
                row.sessions += 1;
                if (!typed.is_error() && arrived == text)
                    row.exact += 1;
                else
                    std::fprintf(stderr, "%s %s: mismatch\n  sent:    %s\n  arrived: %s\n",
                                 app.c_str(), row.load, text.c_str(), arrived.c_str());
            }
            std::printf("%-11s %s  %7.1f chars/s  exact %d/%d\n", row.app.c_str(), row.load,
                        static_cast<double>(row.characters) / row.seconds, row.exact, row.sessions);
            if (engine_watch)
                print_stretches("the line", engine_watch->take());
            std::fflush(stdout);
            rows.push_back(row);
        }
        if (!engine_watch)
            continue;
        // One word, as a short dictated piece is.
        for (int s = 0; s < sessions; ++s) {
            window.focus();
            std::atomic<bool> fast_forward{true};
            std::mutex turn;
            (void)quillet::output::type_text("안녕하세요", fast_forward, *keyboard, turn);
            (void)window.quiet_text();
        }
        print_stretches("one word, idle", engine_watch->take());
        // The line at dictation's pace, with its pauses between words.
        for (int s = 0; s < sessions; ++s) {
            window.focus();
            std::atomic<bool> fast_forward{false};
            std::mutex turn;
            (void)quillet::output::type_text(text, fast_forward, *keyboard, turn);
            (void)window.quiet_text();
        }
        print_stretches("the line with its pauses, idle", engine_watch->take());
    }
    for (const auto& row : rows) {
        if (row.exact != row.sessions)
            return 1;
    }
    return 0;
}
