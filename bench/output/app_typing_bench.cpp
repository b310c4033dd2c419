// Typing the long mixed line into a real application of each toolkit, on an idle machine and
// on a busy one (six busy processes on two cores): characters per second while typing, and
// how many sessions arrived exactly.
//
// Run:  tests/support/desktop.sh build/bench/output/quillet_app_typing_bench [SESSIONS] [APP...]
// Under tests/support/input_method.sh (ibus or fcitx5) it types through the input method, as the
// program does when one serves the focused application.
#include <mutex>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "output/cpu_load.h"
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
            std::fflush(stdout);
            rows.push_back(row);
        }
    }
    for (const auto& row : rows) {
        if (row.exact != row.sessions)
            return 1;
    }
    return 0;
}
