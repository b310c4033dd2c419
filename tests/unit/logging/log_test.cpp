/*
 * Checks the log lines, the files they land in and the folders those files are looked for in. The
 * fixture points the home folder at a temporary one, so log_line and log_polish write where a test
 * can read the result back. The tests read right after the call returns, so a line must have
 * reached the file by then.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/user_folders.h"
#include "logging/log.h"
#include "support/scoped_env.h"

namespace quillet {
namespace {

// Reads in binary mode so that line feeds are compared as written. A file that cannot be opened
// gives an empty string, which then fails the caller's comparison.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A line feed is added even when the message already ends in one, so "a\n" leaves an empty line
// behind it.
TEST(LogLineFormat, TimestampIsUtcWithoutFractions) {
    // 2026-01-02T03:04:05Z
    EXPECT_EQ(format_log_line("트레이: 설정 열기 요청", 1767323045), "[2026-01-02T03:04:05Z] 트레이: 설정 열기 요청\n");
    EXPECT_EQ(format_log_line("", 0), "[1970-01-01T00:00:00Z] \n");
    EXPECT_EQ(format_log_line("a\n", 0), "[1970-01-01T00:00:00Z] a\n\n");
}

class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.set("HOME", m_home.path().string());
        // An absolute XDG_STATE_HOME from the developer's own session would win over HOME and move
        // the logs away from folder().
        m_env.unset("XDG_STATE_HOME");
    }
    std::filesystem::path folder() const { return m_home.path() / ".local" / "state" / "quillet"; }

    // Declared before m_env, so m_env is destroyed first, while the folder still exists.
    testing::TempFolder m_home;
    testing::ScopedEnv m_env;
};

TEST_F(LogFiles, FirstLineCreatesFolderAndFileThenAppends) {
    log_line("첫 줄");
    log_line("second\n");
    log_polish("polish entry");
    const std::string app = read_file(folder() / "app.log");
    const std::regex two_lines(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] 첫 줄\n\[[^\]]+\] second\n\n)");
    EXPECT_TRUE(std::regex_match(app, two_lines)) << app;
    EXPECT_NE(read_file(folder() / "polish.log").find("] polish entry\n"), std::string::npos);
}

TEST_F(LogFiles, StateHomeIsHonouredOnlyWhenAbsolute) {
    testing::TempFolder state;
    m_env.set("XDG_STATE_HOME", state.path().string());
    log_line("x");
    EXPECT_TRUE(std::filesystem::exists(state.path() / "quillet" / "app.log"));
    // A relative path is ignored, and the folder falls back to the one under HOME.
    m_env.set("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(user_folders::log_folder(), folder());
}

TEST_F(LogFiles, AnUnopenableLogIsSilentlySkipped) {
    // A folder in the file's place cannot be opened for writing, even by root.
    std::filesystem::create_directories(folder() / "app.log");
    log_line("vanishes");
    EXPECT_TRUE(std::filesystem::is_directory(folder() / "app.log"));
    // The failure of one log must not stop the other from being written.
    log_polish("still written");
    EXPECT_NE(read_file(folder() / "polish.log").find("still written"), std::string::npos);
}

TEST_F(LogFiles, ConcurrentWritersKeepLinesWhole) {
    std::vector<std::thread> writers;
    const std::string long_message(2000, 'x');
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                log_line(long_message);
        });
    for (auto& w : writers)
        w.join();
    std::istringstream lines(read_file(folder() / "app.log"));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        ASSERT_EQ(line.substr(23), long_message);
    // Four threads with 50 lines each. A torn or lost line breaks either this count or the
    // comparison in the loop.
    EXPECT_EQ(count, 200);
}

// An empty HOME counts as unset, so the folder has to come from elsewhere and must not be empty
// itself.
TEST(UserFolders, EmptyHomeFallsBackToTheUserDatabase) {
    testing::ScopedEnv env;
    env.set("HOME", "");
    auto home = user_folders::home_folder();
    ASSERT_TRUE(home);
    EXPECT_FALSE(home->empty());
    env.set("XDG_CONFIG_HOME", "not/absolute");
    EXPECT_EQ(user_folders::config_base(), *home / ".config");
}

}  // namespace
}  // namespace quillet
