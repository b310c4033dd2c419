#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/runtime.h"
#include "platform/shell.h"
#include "services/notice_board.h"
#include "services/notice_schedule.h"

namespace quillet::services {

// Checks the notices on `schedule` for as long as the runtime runs, logging each outcome.
// Waits on a timer of the runtime and fetches on its blocking pool. A failure it cannot
// recover from ends the task with a log line, never the program.
[[nodiscard]] boost::asio::awaitable<void> run_notice_task(Runtime& runtime, NoticeBoard& board,
                                                           platform::Shell& shell,
                                                           NoticeSchedule schedule);

}  // namespace quillet::services
