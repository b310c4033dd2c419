#include "app/application.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/command_dispatcher.h"
#include "app/commands.h"
#include "app/current_hotkey.h"
#include "app/settings_window.h"
#include "app/tray_menu.h"
#include "logging/log.h"
#include "settings/config_paths.h"
#include "settings/config_store.h"

namespace quillet::app {

namespace {

std::string current_folder() {
    std::error_code ignored;
    return std::filesystem::current_path(ignored).string();
}

bool any_settings_file_exists() {
    for (const auto& candidate : settings::config_candidates()) {
        std::error_code ignored;
        if (std::filesystem::exists(candidate, ignored))
            return true;
    }
    return false;
}

void on_second_launch(AppContext& context, const StartupServices& services, const platform::LaunchMessage& message) {
    if (services.handle_launch && services.handle_launch(context, message.args))
        return;
    log_line("단일 실행: 두 번째 실행 감지 — 설정창 열기");
    (void)request_settings_window(context);
}

bool asks_for_settings(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--settings") != args.end();
}

// One-time setup on the main thread, before the loop handles events.
ErrorOr<void> setup(AppContext& context, const StartupServices& services, const std::vector<std::string>& args) {
    auto tray = context.tray.create(tray_spec(), [&context](const std::string& id) { on_tray_menu(context, id); });
    if (tray.is_error())
        return Error("tray icon", tray.release_error());

    const settings::Config config = settings::load_config_or_default();
    CURRENT_HOTKEY.set(config.hotkey);
    if (services.register_hotkey) {
        auto registered = services.register_hotkey(context, config.hotkey);
        if (registered.is_error())
            log_line("핫키 등록 실패: " + registered.error().to_string());
    }

    if (services.start_background_tasks)
        services.start_background_tasks(context);

    if (!any_settings_file_exists())
        (void)context.shell.create_window(settings_window_spec());
    else if (asks_for_settings(args))
        open_settings_window(context);
    return {};
}

}  // namespace

int run(platform::PlatformBuilder& builder, const std::vector<std::string>& args, const StartupServices& services) {
    auto instance = builder.single_instance();
    auto role = instance->claim({args, current_folder()});
    if (role.is_error()) {
        std::fprintf(stderr, "quillet: %s\n", role.error().to_string().c_str());
        return 1;
    }
    if (role.value() == platform::InstanceRole::Secondary)
        return 0;

    auto desktop = builder.desktop();
    if (desktop.is_error()) {
        std::fprintf(stderr, "quillet: %s\n", desktop.error().to_string().c_str());
        return 1;
    }
    platform::Platform platform = desktop.release_value();
    Runtime runtime;
    AppContext context{*platform.shell,          *platform.tray,          *platform.opener,
                       *platform.permissions,    runtime,                 platform.shortcuts.get(),
                       platform.workspace.get(), platform.selected_text.get()};

    instance->set_handler(
        [&context, &services](platform::LaunchMessage message) { on_second_launch(context, services, message); });
    CommandDispatcher dispatcher(runtime);
    register_commands(dispatcher, context);
    context.shell.set_command_handler([&dispatcher](platform::CommandRequest request, platform::CommandReply reply) {
        dispatcher.dispatch(std::move(request), std::move(reply));
    });
    // Closing a window only hides it; its page keeps its state.
    context.shell.set_close_request_handler([&context](const std::string& label) {
        (void)context.shell.hide_window(label);
    });
    context.tray.set_host_handler(on_tray_host);

    auto started = setup(context, services, args);
    if (started.is_error()) {
        std::fprintf(stderr, "quillet: start-up failed: %s\n", started.error().to_string().c_str());
        return 1;
    }
    const int exit_code = context.shell.run_main_loop();
    runtime.shutdown();
    return exit_code;
}

}  // namespace quillet::app
