#pragma once

#include <functional>
#include <string>

#include "app/app_context.h"
#include "core/error.h"

namespace quillet::app {

// Start-up steps that belong to other areas of the application. Each is optional: an
// empty one is skipped, so the shell starts before those areas exist.
struct StartupServices {
    // Registers the global hotkey given in the settings.
    std::function<ErrorOr<void>(AppContext&, const std::string& hotkey)> register_hotkey;
    // Starts the update check task, then the notice task, on the runtime; not awaited.
    std::function<void(AppContext&)> start_background_tasks;
    // Handles a later launch's arguments other than opening the settings window
    // (returns false to fall back to opening it).
    std::function<bool(AppContext&, const std::vector<std::string>& args)> handle_launch;
};

}  // namespace quillet::app
