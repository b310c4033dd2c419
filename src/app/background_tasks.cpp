#include "app/background_tasks.h"

#include "services/notice_schedule.h"
#include "services/notice_task.h"
#include "services/update/update_task.h"

namespace quillet::app {

void start_background_tasks(AppContext& context) {
    context.runtime.spawn(services::update::run_update_task(
        context.runtime, context.update_state, context.shell,
        {services::update::first_delay_from_environment(), services::update::CHECK_INTERVAL}));
    context.runtime.spawn(services::run_notice_task(context.runtime, context.notices, context.shell,
                                                    services::notice_schedule_from_environment()));
}

}  // namespace quillet::app
