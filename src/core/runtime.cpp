#include "core/runtime.h"

#include <stdexcept>

namespace quillet {

std::string task_failure_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return std::string("백그라운드 작업 오류: ") + failure.what();
    } catch (...) {
        return "백그라운드 작업 오류: 알 수 없는 예외";
    }
}

void ReportTaskFailure::operator()(const std::exception_ptr& error) const {
    if (error)
        report(task_failure_text(error));
}

namespace {

// A handler that throws unwinds out of run(); the worker reports it and runs on, because one
// faulty task must not end the program. run() may be called again after an exception.
void run_until_stopped(boost::asio::io_context& io, const TaskFailureReport& report) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            report(task_failure_text(std::current_exception()));
        }
    }
}

}  // namespace

Runtime::Runtime(TaskFailureReport report, std::size_t worker_threads, std::size_t blocking_threads)
    : m_report(std::move(report)),
      m_work(boost::asio::make_work_guard(m_io)),
      m_blocking(blocking_threads) {
    for (std::size_t i = 0; i < worker_threads; ++i)
        m_workers.emplace_back([this] { run_until_stopped(m_io, m_report); });
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    m_work.reset();
    m_io.stop();
    for (auto& worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
    m_blocking.stop();
    m_blocking.join();
}

}  // namespace quillet
