/*
 * Fills the dispatcher group by group; it stores bodies by name, so a name repeated in a later
 * group replaces the earlier body.
 */
#include "app/commands.h"

namespace quillet::app {

void register_commands(CommandDispatcher& dispatcher, AppContext& context) {
    register_config_commands(dispatcher, context);
    register_overlay_commands(dispatcher, context);
    register_shell_commands(dispatcher, context);
    register_account_commands(dispatcher, context);
    register_service_commands(dispatcher, context);
    register_update_commands(dispatcher, context);
}

}  // namespace quillet::app
