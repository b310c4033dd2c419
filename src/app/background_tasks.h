#pragma once

#include "app/app_context.h"

namespace quillet::app {

// Starts the tasks that run for the application's whole life on its runtime; none is
// awaited, and each ends itself with a log line when it fails.
void start_background_tasks(AppContext& context);

}  // namespace quillet::app
