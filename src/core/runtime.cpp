#include "core/runtime.h"

namespace quillet {

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : m_work(boost::asio::make_work_guard(m_io)), m_blocking(blocking_threads) {
    for (std::size_t i = 0; i < worker_threads; ++i)
        m_workers.emplace_back([this] { m_io.run(); });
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
