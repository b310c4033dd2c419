// The settings file survives its writer being killed at any point of a save, and a full disk.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>

#include "settings/config_paths.h"
#include "settings/config_store.h"
#include "support/scoped_env.h"

namespace quillet::settings {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

// Records that differ in every save, large enough that a save is many writes long.
Config record(int number) {
    Config config;
    config.auth_token = "token-" + std::to_string(number);
    config.hotkey = "Alt+" + std::string(1, static_cast<char>('A' + number % 26));
    for (int i = 0; i < 400; ++i)
        config.terms.push_back("용어" + std::to_string(number) + "-" + std::to_string(i));
    config.indicator_opacity = static_cast<std::uint8_t>(number % 100);
    return config;
}

class SettingsDurability : public ::testing::Test {
  protected:
    void SetUp() override {
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_CONFIG_HOME");
    }
    TempFolder m_home;
    ScopedEnv m_env;
};

TEST_F(SettingsDurability, AWriterKilledAnywhereLeavesTheOldOrTheNewRecord) {
    ASSERT_TRUE(write_config(record(0)).has_value());
    // How long one save takes here, in a writer of its own as below (a fork is slow in an
    // instrumented build), so that the kills land all over it.
    const auto started = std::chrono::steady_clock::now();
    const pid_t timed = ::fork();
    ASSERT_GE(timed, 0);
    if (timed == 0)
        ::_exit(write_config(record(0)).has_value() ? 0 : 1);
    int timed_status = 0;
    ASSERT_EQ(::waitpid(timed, &timed_status, 0), timed);
    ASSERT_TRUE(WIFEXITED(timed_status) && WEXITSTATUS(timed_status) == 0);
    const auto save_time = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);

    std::mt19937 random(20261215);
    std::uniform_int_distribution<long> delay(0, std::max<long>(1, save_time.count() * 3 / 2));
    int current = 0;
    int finished = 0;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            const bool saved = write_config(record(attempt)).has_value();
            ::_exit(saved ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "save " << attempt << " failed by itself";
            ++finished;
        }

        auto loaded = load_config_strict();
        ASSERT_TRUE(loaded.has_value()) << "after kill " << attempt << ": " << loaded.error().text();
        if (loaded.value() == record(attempt))
            current = attempt;
        else
            ASSERT_EQ(loaded.value(), record(current)) << "after kill " << attempt << ": neither old nor new";
    }
    // The kills must have hit saves at work, and some saves must have got through.
    EXPECT_LT(finished, 1000);
    EXPECT_GT(current, 0);
    RecordProperty("saves_finished_before_the_kill", finished);
    std::size_t leftovers = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(primary_config_path().parent_path()))
        ++leftovers;
    // Only a kill between naming the new file and the rename leaves a stray file (about 2 % of
    // these kills; a named temporary file per interrupted save left about 40 %).
    RecordProperty("files_in_the_folder", static_cast<int>(leftovers));
}

TEST_F(SettingsDurability, AFullDiskReportsTheErrorAndKeepsTheOldFile) {
    ASSERT_TRUE(write_config(record(1)).has_value());
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Files may not grow past 4 KiB: the save's writes fail as on a full disk.
        ::close(pipe_ends[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto saved = write_config(record(2));
        const std::string text = saved.has_value() ? "saved" : saved.error().text();
        (void)!::write(pipe_ends[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);

    EXPECT_TRUE(text.starts_with("IO 오류: write " + primary_config_path().string())) << text;
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    auto loaded = load_config_strict();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded.value(), record(1));
    // The failed save's temporary file is gone.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(primary_config_path().parent_path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace quillet::settings
