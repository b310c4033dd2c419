// Commands of the self-update: its state, installing the newer release, restarting into it.
#include <string>

#include "app/commands.h"
#include "logging/log.h"
#include "services/update/update_install.h"

namespace quillet::app {

namespace update = services::update;

namespace {

// Clears the install guard however the install ends.
class InstallClaim {
  public:
    // Create one only after try_begin_install has succeeded: the destructor ends the install
    // without asking who began it.
    explicit InstallClaim(update::UpdateStateSlot& slot) : m_slot(slot) {}
    // A copy would call end_install a second time and could end an install begun in between.
    InstallClaim(const InstallClaim&) = delete;
    InstallClaim& operator=(const InstallClaim&) = delete;
    ~InstallClaim() { m_slot.end_install(); }

  private:
    update::UpdateStateSlot& m_slot;
};

// Blocks, so update_install runs it through run_blocking. Settings are prepared before the updater
// is looked at, so an error there is the one reported when both are unavailable.
ErrorOr<void> install_newer_release(AppContext& context) {
    auto settings = update::prepare_updater_from_environment();
    if (settings.is_error())
        return settings.release_error();
    if (!context.updater)
        return Error("이 실행본은 스스로 업데이트할 수 없어요");
    // Each state the installer reports is published from inside the running install, so the page
    // can follow it before the command itself answers.
    return update::install_update(settings.value(), *context.updater, [&context](json::OrderedJson state) {
        context.update_state.publish(std::move(state), context.shell);
    });
}

}  // namespace

void register_update_commands(CommandDispatcher& dispatcher, AppContext& context) {
    dispatcher.add_sync<NoArgs>("get_update_state", [&context](NoArgs) -> ErrorOr<json::OrderedJson> {
        // The page gets null while the slot holds no state.
        return context.update_state.current().value_or(json::OrderedJson(nullptr));
    });

    dispatcher.add_async<NoArgs>(
        "update_install", [&context](NoArgs) -> boost::asio::awaitable<ErrorOr<json::OrderedJson>> {
            // Another install is running: this call has nothing to add.
            if (!context.update_state.try_begin_install())
                co_return json::OrderedJson(nullptr);
            // Lives in the coroutine frame, so the claim lasts across the co_await and ends on
            // whichever co_return is taken. It stands after the early return above, which must
            // leave the other install's claim alone.
            const InstallClaim claim(context.update_state);
            auto job = [&context] { return install_newer_release(context); };
            auto installed = co_await context.runtime.run_blocking(std::move(job));
            if (installed.is_error()) {
                const std::string text = installed.error().to_string();
                log_line("업데이트 설치 실패: " + text);
                co_return Error(text);
            }
            co_return json::OrderedJson(nullptr);
        });

    dispatcher.add_sync<NoArgs>("update_restart", [&context](NoArgs) -> ErrorOr<json::OrderedJson> {
        context.update_state.publish(update::restarting_state(), context.shell);
        if (!context.updater)
            return Error("이 실행본은 스스로 다시 시작할 수 없어요");
        log_line("업데이트: 다시 시작");
        // The relaunch is requested before quitting, since nothing after the quit can be counted
        // on to run.
        context.updater->request_relaunch();
        TRY(context.shell.quit(0));
        return json::OrderedJson(nullptr);
    });
}

}  // namespace quillet::app
