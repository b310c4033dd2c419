#include "app/background_tasks.h"

#include "services/notice_schedule.h"
#include "services/notice_task.h"

namespace quillet::app {

void start_background_tasks(AppContext& context) {
    // The update check task is started here, ahead of the notices, once it exists.
    context.runtime.spawn(services::run_notice_task(context.runtime, context.notices, context.shell,
                                                    services::notice_schedule_from_environment()));
}

}  // namespace quillet::app
