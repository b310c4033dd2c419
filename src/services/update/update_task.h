#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "core/runtime.h"
#include "platform/shell.h"
#include "services/update/update_config.h"
#include "services/update/update_state.h"

namespace quillet::services::update {

struct UpdateSchedule {
    std::chrono::seconds first_delay = DEFAULT_FIRST_DELAY;
    std::chrono::seconds interval = CHECK_INTERVAL;
};

// One check: logs its outcome and publishes "available" for a newer release.
void check_and_publish(const std::function<ErrorOr<UpdaterSettings>()>& prepare,
                       UpdateStateSlot& slot, platform::Shell& shell,
                       InstalledBy installed_by = InstalledBy::Itself);

// Checks on `schedule` for as long as the runtime runs. Waits on the runtime's timers and
// asks the server on its blocking pool; a failure is logged and tried again next time.
[[nodiscard]] boost::asio::awaitable<void> run_update_task(Runtime& runtime, UpdateStateSlot& slot,
                                                           platform::Shell& shell,
                                                           UpdateSchedule schedule,
                                                           InstalledBy installed_by);

}  // namespace quillet::services::update
