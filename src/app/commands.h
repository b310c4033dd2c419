#pragma once

#include "app/app_context.h"
#include "app/command_dispatcher.h"

namespace quillet::app {

// Registers every command the pages may call.
void register_commands(CommandDispatcher& dispatcher, AppContext& context);

}  // namespace quillet::app
