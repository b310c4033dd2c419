/*
 * Describes the settings window and brings it to the front. An existing window is unminimized,
 * shown and focused, and otherwise a new one is created; request_settings_window wraps this for
 * callers off the main thread.
 */
#include "app/settings_window.h"

#include "app/window_release.h"
#include "logging/log.h"

namespace quillet::app {

platform::WindowSpec settings_window_spec() {
    platform::WindowSpec desc;
    desc.label = std::string(MAIN_WINDOW_LABEL);
    desc.page = "index.html";
    desc.title = "퀼렛 설정";
    desc.size = {560, 800};
    desc.resizable = false;
    return desc;
}

void open_settings_window(AppContext& context) {
    context.releaser.touch(MAIN_WINDOW_LABEL);
    context.shell.activate_application();
    if (context.shell.has_window(MAIN_WINDOW_LABEL)) {
        log_line("설정 창: 기존 창 앞으로");
        // Each step is best effort; the window is as visible as the desktop allows.
        (void)context.shell.unminimize_window(MAIN_WINDOW_LABEL);
        (void)context.shell.show_window(MAIN_WINDOW_LABEL);
        (void)context.shell.focus_window(MAIN_WINDOW_LABEL);
        return;
    }
    log_line("설정 창: 새로 생성");
    (void)context.shell.create_window(settings_window_spec());
}

ErrorOr<void> request_settings_window(AppContext& context) {
    // The result covers the hand-over alone: open_settings_window returns nothing, so a failed
    // creation does not reach the caller.
    return context.shell.run_on_main([&context] { open_settings_window(context); });
}

}  // namespace quillet::app
