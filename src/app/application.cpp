/*
 * Starts the program and runs it until the main loop ends. The process first claims the
 * single-instance role, and a secondary process leaves before touching the desktop. The primary
 * builds platform, runtime, releaser and context in that order, because each later object refers
 * to earlier ones. It then connects the handlers, runs the setup that relies on them, and enters
 * the loop. Tray, hotkey, window and second-launch events all reach their code through the one
 * context.
 */
#include "app/application.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/command_dispatcher.h"
#include "app/commands.h"
#include "app/hotkey_press.h"
#include "app/overlay_window.h"
#include "app/settings_window.h"
#include "app/tray_menu.h"
#include "app/window_release.h"
#include "dictation/hotkey_registration.h"
#include "dictation/session_controller.h"
#include "logging/log.h"
#include "settings/config_paths.h"
#include "settings/config_store.h"

namespace quillet::app {

namespace {

constexpr std::size_t ASYNC_WORKER_THREADS = 1;

// The overload with an error code does not throw; when the folder cannot be read it returns an
// empty path, so the launch message carries an empty string.
std::string current_folder() {
    std::error_code ignored;
    return std::filesystem::current_path(ignored).string();
}

// A candidate that cannot be examined counts as absent, since exists returns false when it sets
// the error code.
bool any_settings_file_exists() {
    for (const auto& candidate : settings::config_candidates()) {
        std::error_code ignored;
        if (std::filesystem::exists(candidate, ignored))
            return true;
    }
    return false;
}

// Compares whole arguments, so --toggle matches but --toggle=1 does not.
bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

// `quillet --toggle` acts as a hotkey press, for desktops where the key cannot be grabbed.
void on_second_launch(AppContext& context, const platform::LaunchMessage& message) {
    // The toggle wins over the window: a second launch with both --toggle and --settings only
    // toggles. The work is posted to the main thread, where hotkey presses are handled too.
    if (has_flag(message.args, "--toggle")) {
        log_line("단일 실행: 토글 요청");
        (void)context.shell.run_on_main([&context] { toggle_dictation(context); });
        return;
    }
    log_line("단일 실행: 두 번째 실행 감지 — 설정창 열기");
    (void)request_settings_window(context);
}

// The task is owned by the coroutine, but the shell is held by reference and must outlive the
// wait.
boost::asio::awaitable<void> run_on_main_after(std::chrono::milliseconds wait,
                                               platform::Shell& shell, std::function<void()> task) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    // as_tuple makes a failed wait come back as a value instead of an exception. The value is
    // dropped, so the task is handed to the main thread in that case too.
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)shell.run_on_main(std::move(task));
}

// The indicator is kept while a session runs; the settings window while its page holds
// unsaved edits.
void watch_hidden_windows(WindowReleaser& releaser, dictation::DictationState& state) {
    // One environment value, when it yields a delay, replaces both defaults; otherwise each window
    // keeps its own.
    const auto chosen = release_delay_from(std::getenv(RELEASE_DELAY_VARIABLE));
    releaser.watch(
        std::string(OVERLAY_WINDOW_LABEL), chosen.value_or(OVERLAY_RELEASE_DELAY), [&state] {
            return state.session_slot.with([](const std::optional<dictation::SessionEntry>& slot) {
                return slot.has_value();
            });
        });
    releaser.watch(std::string(MAIN_WINDOW_LABEL), chosen.value_or(SETTINGS_RELEASE_DELAY));
}

// One-time setup on the main thread, before the loop handles events.
ErrorOr<void> setup(AppContext& context, const StartupServices& services, const std::vector<std::string>& args) {
    // Without a tray icon start-up stops with an error, unlike a failed hotkey registration below,
    // which is only logged.
    auto tray = context.tray.create(tray_spec(), [&context](const std::string& id) { on_tray_menu(context, id); });
    if (tray.is_error())
        return Error("tray icon", tray.release_error());

    const settings::Config config = settings::load_config_or_default();
    // Stored before registration is tried, so it holds the configured text even when the desktop
    // refuses the key. A later save compares against or replaces this value through change_hotkey.
    context.state.current_hotkey.set(config.hotkey);
    auto registered =
        dictation::register_hotkey(context.shortcuts, config.hotkey, context.hotkey_handler);
    // Start-up goes on without the key, because launching the program again with --toggle still
    // reaches dictation.
    if (registered.is_error())
        log_line("핫키 등록 실패: " + registered.error().to_string());

    if (services.start_background_tasks)
        services.start_background_tasks(context);

    // With no settings file yet, the window is created whether or not --settings was given. With a
    // file, it opens only on that flag; otherwise the program starts with no settings window.
    if (!any_settings_file_exists())
        (void)context.shell.create_window(settings_window_spec());
    else if (has_flag(args, "--settings"))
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
    // The running instance deals with the launch, so this process ends successfully with nothing
    // else built.
    if (role.value() == platform::InstanceRole::Secondary)
        return 0;

    auto desktop = builder.desktop();
    if (desktop.is_error()) {
        std::fprintf(stderr, "quillet: %s\n", desktop.error().to_string().c_str());
        return 1;
    }
    platform::Platform platform = desktop.release_value();
    // Every desktop backend provides each device, a stand-in where the desktop has none.
    if (!platform.shell || !platform.tray || !platform.opener || !platform.permissions ||
        !platform.shortcuts || !platform.workspace || !platform.selected_text ||
        !platform.audio_input || !platform.keyboard) {
        std::fputs("quillet: the desktop backend left a device out\n", stderr);
        return 1;
    }
    // One thread for the asynchronous tasks: they never block (blocking work has its own
    // pool), and with two, asio hands its reactor to the idle thread on every event, which
    // doubled the wake-ups of a listening session.
    Runtime runtime(log_line, ASYNC_WORKER_THREADS);
    platform::Shell& shell = *platform.shell;
    WindowReleaser releaser(
        shell, [&runtime, &shell](std::chrono::milliseconds wait, std::function<void()> task) {
            runtime.spawn(run_on_main_after(wait, shell, std::move(task)));
        });
    AppContext context(shell, *platform.tray, *platform.opener, *platform.permissions, runtime,
                       *platform.shortcuts, *platform.workspace, *platform.selected_text,
                       *platform.audio_input, *platform.keyboard, releaser);
    context.updater = services.updater;
    watch_hidden_windows(releaser, context.state);
    // Must be set before setup, which passes this handler to the hotkey registration; saving the
    // settings passes it again for a changed key.
    context.hotkey_handler = [&context](platform::ShortcutState state) {
        on_hotkey_pressed(context, state);
    };

    // Installed only now because the handler needs the finished context.
    instance->set_handler(
        [&context](platform::LaunchMessage message) { on_second_launch(context, message); });
    CommandDispatcher dispatcher(runtime);
    register_commands(dispatcher, context);
    context.shell.set_command_handler([&dispatcher](platform::CommandRequest request, platform::CommandReply reply) {
        dispatcher.dispatch(std::move(request), std::move(reply));
    });
    // Closing a window only hides it; its page keeps its state.
    context.shell.set_close_request_handler([&context, &releaser](const std::string& label) {
        (void)context.shell.hide_window(label);
        releaser.touch(label);
    });
    context.tray.set_host_handler(on_tray_host);

    auto started = setup(context, services, args);
    if (started.is_error()) {
        std::fprintf(stderr, "quillet: start-up failed: %s\n", started.error().to_string().c_str());
        return 1;
    }
    // A first launch with --toggle gets the same action as a second one, but directly, as this
    // already is the main thread. It comes after setup so that the hotkey and tray are in place.
    if (has_flag(args, "--toggle"))
        toggle_dictation(context);
    const int exit_code = context.shell.run_main_loop();
    // Locals are destroyed in reverse order, so the dispatcher and context go before the runtime.
    // Its tasks hold references to the context, hence the shutdown while both still exist.
    runtime.shutdown();
    return exit_code;
}

}  // namespace quillet::app
