#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/stop_signal.h"

namespace quillet::dictation {

// A task of the session that can be awaited with a time limit and cancelled after it.
// The task runs on its own strand, and the cancellation is delivered there, never beside
// the task on another worker. A cancelled task may go on for a while (a typing job on a
// blocking thread cannot be interrupted): what its cancellation slot points into stays
// alive until the task has ended, however long after the Subtask is gone.
class Subtask {
  public:
    Subtask(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);
    Subtask(const Subtask&) = delete;
    Subtask& operator=(const Subtask&) = delete;

    // True when the task ended within `limit`; otherwise cancels it and returns false.
    [[nodiscard]] boost::asio::awaitable<bool> finish_within(std::chrono::milliseconds limit);

    struct Shared;

  private:
    std::shared_ptr<Shared> m_shared;
    // The sender moves into the task's completion handler.
    std::pair<StopSender, StopReceiver> m_done;
};

}  // namespace quillet::dictation
