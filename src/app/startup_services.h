#pragma once

#include <functional>
#include <string>

#include "app/app_context.h"
#include "core/error.h"
#include "platform/updater.h"

namespace quillet::app {

// Start-up steps that belong to other areas of the application. Each is optional: an
// empty one is skipped, so the shell starts before those areas exist.
struct StartupServices {
    // Starts the update check task, then the notice task, on the runtime; not awaited.
    std::function<void(AppContext&)> start_background_tasks;
    // Installs updates and relaunches the program; without one, updates cannot install.
    platform::Updater* updater = nullptr;
};

}  // namespace quillet::app
