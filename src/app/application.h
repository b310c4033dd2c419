#pragma once

#include <string>
#include <vector>

#include "app/startup_services.h"
#include "platform/platform.h"

namespace quillet::app {

// Runs the application until the user quits from the tray; returns the exit code.
// `args` are the command-line arguments without the program name.
[[nodiscard]] int run(platform::PlatformBuilder& builder, const std::vector<std::string>& args,
                      const StartupServices& services = {});

}  // namespace quillet::app
