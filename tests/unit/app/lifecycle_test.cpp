/*
 * Checks how the settings window is opened and how the tray menu leads to it or to quitting. The
 * evidence is the ordered list of calls a fake shell records, together with the messages written
 * to the log file in the temporary home folder. The tray path crosses threads: a real delay passes
 * before work is queued for the main thread, and the test runs that queue by hand.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/settings_window.h"
#include "app/tray_menu.h"
#include "support/app_fixture.h"

namespace quillet::app {
namespace {


class Lifecycle : public testing::AppFixture {
protected:
    // Drops everything up to and including the first "] " of each line, leaving the bare message,
    // so the prefix does not enter the comparison. Every line is expected to contain that mark.
    std::vector<std::string> log_messages() const {
        std::ifstream in(m_home.path() / ".local/state/quillet/app.log");
        std::vector<std::string> messages;
        for (std::string line; std::getline(in, line);)
            messages.push_back(line.substr(line.find("] ") + 2));
        return messages;
    }
};

TEST_F(Lifecycle, SettingsWindowIsCreatedOnceThenBroughtForward) {
    open_settings_window(m_context);
    const auto* window = m_shell.window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->desc.page, "index.html");
    EXPECT_EQ(window->desc.title, "퀼렛 설정");
    EXPECT_EQ(window->desc.size.width, 560);
    EXPECT_EQ(window->desc.size.height, 800);
    EXPECT_FALSE(window->desc.resizable);

    open_settings_window(m_context);
    // The second opening adds no second "create main"; it activates the program and brings the
    // existing window forward.
    EXPECT_EQ(m_shell.calls(), (std::vector<std::string>{"activate", "create main", "activate", "unminimize main",
                                                         "show main", "focus main"}));
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"설정 창: 새로 생성", "설정 창: 기존 창 앞으로"}));
}

TEST_F(Lifecycle, TrayMenuOpensSettingsAfterADelayAndQuitsWithZero) {
    const auto desc = tray_spec();
    EXPECT_EQ(desc.id, "main");
    EXPECT_EQ(desc.tooltip, "퀼렛");
    ASSERT_EQ(desc.menu.size(), 2u);
    EXPECT_EQ(desc.menu[0].id, "settings");
    EXPECT_EQ(desc.menu[0].label, "설정");
    EXPECT_EQ(desc.menu[1].id, "quit");
    EXPECT_EQ(desc.menu[1].label, "종료");
    EXPECT_FALSE(desc.icon_png.empty());

    on_tray_menu(m_context, "settings");
    EXPECT_EQ(log_messages(), std::vector<std::string>{"트레이: 설정 열기 요청"});
    // The hand-over to the main thread happens after the delay, not at once.
    EXPECT_EQ(m_shell.pending(), 0u);
    // The delay runs in real time on another thread, so the queue is polled. The five-second limit
    // turns a hand-over that never comes into a failed check below instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_shell.pending() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(m_shell.run_pending(), 1);
    EXPECT_NE(m_shell.window("main"), nullptr);

    on_tray_menu(m_context, "unknown");
    on_tray_menu(m_context, "quit");
    EXPECT_EQ(m_shell.calls().back(), "quit 0");
}

}  // namespace
}  // namespace quillet::app
