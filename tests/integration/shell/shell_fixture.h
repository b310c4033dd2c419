#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/linux/gtk_shell.h"

namespace quillet::test {

using namespace std::chrono_literals;

// Quotes, backslashes, a closing script tag, the JS line separators, a NUL, Korean and a
// character outside the BMP: everything that breaks text spliced into script.
extern const std::string HOSTILE_TEXT;

// Runs the default main context until `done` holds or `limit` passes; true when it holds.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

// What a page reported through the "report" command.
struct Report {
    std::string label;
    std::string what;
    json::Json value;
};

// A real GtkShell showing the test page, with a command handler that records everything and
// answers the test commands ("report", "echo", "fail", "later", "app:version",
// "permissions:request"; "hold" keeps its answer in m_held_replies).
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void start_shell();

    // A window showing the test page as `name` (its label too), waited on until the page is ready.
    platform::WindowSpec page_spec(const std::string& name) const;
    void open_page(const platform::WindowSpec& desc);

    // Sends a step to the page named `to` (every page when empty); the page answers with reports.
    void step(const std::string& to, json::Json step);

    // The first report from `label` named `what` (after `skip` such reports), waited for.
    std::optional<Report> wait_report(const std::string& label, const std::string& what,
                                      size_t skip = 0);
    [[nodiscard]] size_t count_reports(const std::string& label, const std::string& what) const;

    [[nodiscard]] std::vector<platform::CommandRequest> requests_named(
        const std::string& command) const;

    std::unique_ptr<platform::linux_desktop::GtkShell> m_shell;
    std::vector<Report> m_reports;
    std::vector<platform::CommandRequest> m_requests;
    std::vector<std::string> m_close_requests;
    std::vector<std::string> m_opened_links;
    std::vector<std::thread> m_repliers;
    std::vector<platform::CommandReply> m_held_replies;
};

}  // namespace quillet::test
