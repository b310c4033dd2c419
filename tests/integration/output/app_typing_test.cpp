// Typing into real applications of every toolkit on the test desktop, on an idle and on a busy
// machine: what each application received must be exactly what was typed.
#include <mutex>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cpu_load.h"
#include "output/type_text.h"
#include "platform/linux/xtest_keyboard.h"
#include "text_window.h"
#include "typing_cases.h"

namespace quillet::output {
namespace {

enum class Load { Idle, Busy };

constexpr unsigned LOAD_LIMIT_S = 30;  // one case types and reads back well within this

class AppTyping : public ::testing::TestWithParam<const char*> {
  protected:
    void type_every_case(Load load) {
        const std::string app = GetParam();
        testing::TextWindow window = app == "gtk"
                                         ? testing::TextWindow(QUILLET_TEXT_WINDOW)
                                         : testing::TextWindow(QUILLET_TYPING_PEER, {app});
        auto keyboard = platform::linux_desktop::create_xtest_keyboard();
        for (const auto& c : testing::typing_cases_and_long_line()) {
            SCOPED_TRACE((load == Load::Busy ? "busy: " : "idle: ") + c.text);
            window.focus();
            std::unique_ptr<testing::CpuLoad> busy;
            if (load == Load::Busy)
                busy = std::make_unique<testing::CpuLoad>(testing::BUSY_PROCESSES, LOAD_LIMIT_S);
            std::atomic<bool> fast_forward{false};
            std::mutex turn;
            auto typed = type_text(c.text, fast_forward, *keyboard, turn);
            ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
            EXPECT_EQ(window.text(), c.expected.empty() ? c.text : c.expected);
        }
    }
};

// Two tests, so that only the busy one has to run alone.
TEST_P(AppTyping, EveryTextArrivesExactlyIdle) { type_every_case(Load::Idle); }
TEST_P(AppTyping, EveryTextArrivesExactlyBusy) { type_every_case(Load::Busy); }

INSTANTIATE_TEST_SUITE_P(Toolkits, AppTyping,
                         ::testing::Values("gtk", "xterm", "chromium", "featherpad"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

}  // namespace
}  // namespace quillet::output
