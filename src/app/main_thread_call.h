#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "platform/shell.h"

namespace quillet::app {

// Runs `task` on the main thread and resumes the caller on its own executor once it has
// run. False when the main loop no longer takes tasks (the task then never runs).
[[nodiscard]] boost::asio::awaitable<bool> run_on_main_and_wait(platform::Shell& shell,
                                                                std::function<void()> task);

}  // namespace quillet::app
