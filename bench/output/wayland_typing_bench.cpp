// Typing the long mixed line into the GTK text window running natively under the headless
// sway: the virtual-keyboard backend against wtype on the same text, idle and busy.
// Characters per second while typing, and how many sessions arrived exactly.
//
// Run:  tests/support/sway_desktop.sh build/bench/output/quillet_wayland_typing_bench [SESSIONS]
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/text.h"
#include "output/cpu_load.h"
#include "output/text_window.h"
#include "output/type_text.h"
#include "output/typing_cases.h"
#include "platform/wayland/wayland_virtual_keyboard.h"
#include "wayland/stand_in_keyboard.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// wtype types its whole argument in one go, with its own keymap.
bool run_wtype(const std::string& text) {
    std::string program = "wtype";
    std::string argument = text;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "wtype", nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 8;
    const std::string& text = quillet::testing::LONG_MIXED_LINE;
    quillet::testing::StandInKeyboard seat;
    quillet::testing::TextWindow window(QUILLET_TEXT_WINDOW);
    auto keyboard = quillet::platform::wayland::create_wayland_virtual_keyboard();
    const std::function<bool()> typists[] = {
        [&] {
            // No pauses: the raw typing speed, as when a stopping session fast-forwards.
            std::atomic<bool> fast_forward{true};
            std::mutex turn;
            return !quillet::output::type_text(text, fast_forward, *keyboard, turn).is_error();
        },
        [&] { return run_wtype(text); },
    };
    const char* names[] = {"virtual keyboard", "wtype"};
    bool all_exact = true;
    for (int t = 0; t < 2; ++t) {
        for (const bool busy : {false, true}) {
            double seconds = 0;
            std::size_t characters = 0;
            int exact = 0;
            for (int s = 0; s < sessions; ++s) {
                window.focus();
                std::unique_ptr<quillet::testing::CpuLoad> load;
                if (busy)
                    load = std::make_unique<quillet::testing::CpuLoad>(
                        quillet::testing::BUSY_PROCESSES, 60);
                const auto started = Clock::now();
                const bool typed = typists[t]();
                seconds += std::chrono::duration<double>(Clock::now() - started).count();
                characters += quillet::text::char_count(text);
                const std::string arrived = window.text();
                if (typed && arrived == text)
                    exact += 1;
                else
                    std::fprintf(stderr, "%s %s: mismatch\n  sent:    %s\n  arrived: %s\n",
                                 names[t], busy ? "busy" : "idle", text.c_str(), arrived.c_str());
            }
            std::printf("%-17s %s  %7.1f chars/s  exact %d/%d\n", names[t], busy ? "busy" : "idle",
                        static_cast<double>(characters) / seconds, exact, sessions);
            std::fflush(stdout);
            // Only our own backend must be exact; wtype's figure is for comparison.
            if (t == 0 && exact != sessions)
                all_exact = false;
        }
    }
    return all_exact ? 0 : 1;
}
