#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>

#include "core/runtime.h"
#include "logging/log.h"
#include "support/scoped_env.h"

namespace quillet {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> throw_runtime_error(std::string what) {
    throw std::runtime_error(what);
    co_return;
}

asio::awaitable<void> throw_a_number() {
    throw 7;
    co_return;
}

asio::awaitable<void> fulfil(std::shared_ptr<std::promise<void>> done) {
    done->set_value();
    co_return;
}

class RuntimeTasks : public ::testing::Test {
  protected:
    void SetUp() override {
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_STATE_HOME");
    }

    std::string app_log() const {
        std::ifstream in(m_home.path() / ".local" / "state" / "quillet" / "app.log");
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // True once a task spawned after everything else has run.
    static bool still_runs_tasks(Runtime& runtime) {
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        runtime.spawn(fulfil(done));
        return ran.wait_for(5s) == std::future_status::ready;
    }

    testing::TempFolder m_home;
    testing::ScopedEnv m_env;
};

// One worker only: were the failure to unwind through it, nothing would run afterwards.
TEST_F(RuntimeTasks, AFailingTaskEndsWithALogLineAndTheRestRunsOn) {
    Runtime runtime(log_line, 1, 1);
    runtime.spawn(throw_runtime_error("boom"));
    runtime.spawn(throw_a_number());
    // A plain handler that throws unwinds out of the worker's run() itself.
    asio::post(runtime.executor(), [] { throw std::runtime_error("plain handler"); });
    ASSERT_TRUE(still_runs_tasks(runtime));
    ASSERT_TRUE(still_runs_tasks(runtime));

    const std::string log = app_log();
    for (const char* line :
         {"] 백그라운드 작업 오류: boom\n", "] 백그라운드 작업 오류: 알 수 없는 예외\n",
          "] 백그라운드 작업 오류: plain handler\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in:\n" << log;
}

TEST_F(RuntimeTasks, ShutdownStillEndsTheWorkersAfterAFailure) {
    auto runtime = std::make_unique<Runtime>(log_line, 2, 1);
    runtime->spawn(throw_runtime_error("late"));
    ASSERT_TRUE(still_runs_tasks(*runtime));
    // With two workers the failing task may still be on its way when the other one is done:
    // the shutdown comes after the failure, as the name says.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (app_log().find("] 백그라운드 작업 오류: late\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    runtime->shutdown();
    runtime.reset();
    EXPECT_NE(app_log().find("] 백그라운드 작업 오류: late\n"), std::string::npos);
}

}  // namespace
}  // namespace quillet
