// The real GTK shell and webview with the application's own command dispatcher: a page
// calls commands through window.quillet and the results come back as the page sees them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

#include "app/commands.h"
#include "app/settings_window.h"
#include "app/window_release.h"
#include "logging/log.h"
#include "platform/linux/gtk_shell.h"
#include "support/fake_desktop.h"
#include "support/recording_keyboard.h"
#include "support/scoped_env.h"

namespace quillet::app {
namespace {

// The script runs as the page loads and gathers what each call returned. The call with a string
// for arguments has its own try, so its rejection becomes part of the report instead of ending the
// script. Sending the report comes last, as it stops the main loop.
constexpr std::string_view PAGE = R"(<!doctype html><meta charset="utf-8"><script>
(async () => {
  const report = {};
  const cfg = await window.quillet.invoke("get_config");
  report.keys = Object.keys(cfg);
  report.hotkey = cfg.hotkey;
  report.opacity = cfg.indicator_opacity;
  report.version = await window.quillet.app.version();
  try { await window.quillet.invoke("get_config", "not an object"); report.bad_args = "resolved"; }
  catch (e) { report.bad_args = String(e); }
  report.open_settings = await window.quillet.invoke("open_settings");
  await window.quillet.invoke("report", report);
})();
</script>)";

// Gathers the page's values into one object for the test. An error on any key is returned by TRY,
// so the report handler does not run and the timer below ends the test.
struct ReportArgs {
    json::Json report;
    static ErrorOr<ReportArgs> decode(const CommandArgs& args) {
        json::Json object = json::Json::object();
        for (const char* key :
             {"keys", "hotkey", "opacity", "version", "bad_args", "open_settings"})
            object[key] = TRY(args.value(key));
        return ReportArgs{object};
    }
};

TEST(AppBridge, PageReadsTheSettingsAndCallsCommands) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    // Settings, data and log go to a temporary folder. It holds no settings file, so the page sees
    // the defaults checked at the end.
    testing::TempFolder home;
    testing::ScopedEnv env;
    env.set("HOME", home.path().string());
    env.set("XDG_DATA_HOME", (home.path() / "data").string());
    env.unset("XDG_CONFIG_HOME");
    env.unset("XDG_STATE_HOME");

    const EmbeddedFile files[] = {{"ui/index.html", PAGE}};
    auto shell = platform::linux_desktop::create_gtk_shell(files, [](std::string) {});
    testing::NoTray tray;
    testing::RecordingOpener opener;
    testing::GrantedPermissions permissions;
    Runtime runtime{log_line};
    testing::NoShortcuts shortcuts;
    testing::NoWorkspace workspace;
    testing::NoSelectedText selected_text;
    testing::SilentAudioInput audio_input;
    testing::RecordingKeyboard keyboard;
    // The timer given here drops its callback, so nothing it is asked to delay ever runs in this
    // test.
    WindowReleaser releaser{*shell, [](std::chrono::milliseconds, std::function<void()>) {}};
    AppContext context{*shell,    tray,          opener,      permissions, runtime, shortcuts,
                       workspace, selected_text, audio_input, keyboard,    releaser};
    CommandDispatcher dispatcher(runtime);
    register_commands(dispatcher, context);

    std::optional<json::Json> report;
    // Keeps the report and ends the main loop with 0, the result that means the page finished.
    dispatcher.add_sync<ReportArgs>("report", [&](ReportArgs args) -> ErrorOr<json::OrderedJson> {
        report = args.report;
        (void)shell->quit(0);
        return json::OrderedJson(nullptr);
    });
    shell->set_command_handler([&](platform::CommandRequest request, platform::CommandReply reply) {
        dispatcher.dispatch(std::move(request), std::move(reply));
    });
    // A page that fails halfway never reports. After 60 seconds this ends the loop with 1, so the
    // test fails instead of hanging.
    g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
            (void)static_cast<platform::Shell*>(data)->quit(1);
            return G_SOURCE_REMOVE;
        },
        shell.get());

    // The window comes after the commands and the handler, because the page calls its first
    // command as soon as it loads.
    ASSERT_TRUE(shell->create_window(settings_window_spec()).has_value());
    EXPECT_EQ(shell->run_main_loop(), 0) << "the page did not report in time";
    ASSERT_TRUE(report);
    // Comparing arrays checks the order as well: the page must see the settings in exactly this
    // sequence.
    EXPECT_EQ((*report)["keys"], json::Json::parse(R"(["server_url","auth_token","terms","hotkey",
        "language_hints","language_hints_strict","language","purpose","context_general","llm",
        "show_indicator","indicator_opacity"])"));
    EXPECT_EQ((*report)["hotkey"], "CmdOrCtrl+Shift+Space");
    EXPECT_EQ((*report)["opacity"], 30);
    EXPECT_EQ((*report)["version"], "0.9.15");
    EXPECT_EQ((*report)["bad_args"],
              "invalid args for command get_config: expected an object, got string");
    // A command with no result must reach the page as null.
    EXPECT_TRUE((*report)["open_settings"].is_null());
    // Stops the runtime while the shell, the context and the dispatcher still exist.
    runtime.shutdown();
}

}  // namespace
}  // namespace quillet::app
