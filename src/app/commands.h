#pragma once

#include "app/app_context.h"
#include "app/command_dispatcher.h"

namespace quillet::app {

// Registers every command the pages may call.
void register_commands(CommandDispatcher& dispatcher, AppContext& context);

// The groups it is made of.
void register_config_commands(CommandDispatcher& dispatcher, AppContext& context);
void register_overlay_commands(CommandDispatcher& dispatcher, AppContext& context);
void register_shell_commands(CommandDispatcher& dispatcher, AppContext& context);
void register_account_commands(CommandDispatcher& dispatcher, AppContext& context);
void register_service_commands(CommandDispatcher& dispatcher, AppContext& context);
void register_update_commands(CommandDispatcher& dispatcher, AppContext& context);

}  // namespace quillet::app
