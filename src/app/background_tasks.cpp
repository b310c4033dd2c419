/*
 * Starts the update and notice tasks on the context's runtime. Both work on state and a shell
 * reached through the context, so it must outlive them.
 */
#include "app/background_tasks.h"

#include "services/notice_schedule.h"
#include "services/notice_task.h"
#include "services/update/update_task.h"

namespace quillet::app {

void start_background_tasks(AppContext& context) {
    // A null updater short-circuits to Itself; PackageManager is chosen only when an updater
    // exists and says the program is package-managed.
    const auto installed_by = context.updater && context.updater->package_managed()
                                  ? services::update::InstalledBy::PackageManager
                                  : services::update::InstalledBy::Itself;
    context.runtime.spawn(services::update::run_update_task(
        context.runtime, context.update_state, context.shell,
        {services::update::first_delay_from_environment(), services::update::CHECK_INTERVAL},
        installed_by));
    context.runtime.spawn(services::run_notice_task(context.runtime, context.notices, context.shell,
                                                    services::notice_schedule_from_environment()));
}

}  // namespace quillet::app
