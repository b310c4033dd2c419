// Commands of the account: sign-in and sign-out.
#include "account/google_login.h"
#include "account/sign_out.h"
#include "app/commands.h"
#include "app/main_thread_call.h"
#include "app/overlay_window.h"
#include "core/text.h"
#include "dictation/session_controller.h"
#include "logging/log.h"
#include "settings/config_store.h"

namespace quillet::app {

namespace {

// An argument that fails to decode ends the command with that error. A blank one is accepted and
// leaves the configured client's value in use.
struct GoogleLoginArgs {
    std::string client_id;
    std::string client_secret;
    static ErrorOr<GoogleLoginArgs> decode(const CommandArgs& args) {
        // One member at a time: g++ leaks the members already built when a TRY inside a
        // braced initializer returns.
        std::string client_id = TRY(args.string("clientId"));
        std::string client_secret = TRY(args.string("clientSecret"));
        return GoogleLoginArgs{std::move(client_id), std::move(client_secret)};
    }
};

using CommandResult = boost::asio::awaitable<ErrorOr<json::OrderedJson>>;

// The opener runs on the main thread, where the desktop's launch machinery lives.
boost::asio::awaitable<ErrorOr<void>> open_in_browser(AppContext& context, std::string url) {
    // Starts as an error so that a job that never ran is not taken for success. The shared pointer
    // lets the job write its result without depending on this coroutine's frame.
    auto opened = std::make_shared<ErrorOr<void>>(Error("the main loop has ended"));
    auto opening = run_on_main_and_wait(context.shell, [&context, opened, url = std::move(url)] {
        *opened = context.opener.open_url(url);
    });
    (void)co_await std::move(opening);
    co_return *opened;
}

CommandResult sign_in(AppContext& context, GoogleLoginArgs args) {
    // The opener holds `context` by reference, so the context must outlast the whole sign-in.
    account::OpenBrowser open_browser = [&context](std::string url) {
        return open_in_browser(context, std::move(url));
    };
    auto signing_in =
        account::google_login(context.runtime, std::move(open_browser), std::move(args.client_id),
                              std::move(args.client_secret));
    auto token = co_await std::move(signing_in);
    if (token.is_error())
        co_return token.release_error();
    co_return json::OrderedJson(token.release_value());
}

CommandResult sign_out(AppContext& context) {
    // Read before the token is cleared, because the revocation below needs the old token and its
    // server address.
    const settings::Config config = settings::load_config_or_default();
    // Dictation is stopped on the main thread, and this is awaited before the token it may be
    // using is removed.
    auto stopping = run_on_main_and_wait(context.shell, [&context] {
        dictation::stop_dictation(context.state);
        (void)context.shell.hide_window(OVERLAY_WINDOW_LABEL);
    });
    (void)co_await std::move(stopping);

    // Local removal comes before the server request, so a slow or unreachable server cannot keep
    // the token stored. If removal fails, the command ends here and the server is not asked.
    auto cleared = settings::clear_stored_token();
    if (cleared.is_error())
        co_return Error(cleared.error().text());

    // With no token or no server address there is nothing to revoke, and the command still
    // succeeds.
    if (!text::is_blank(config.auth_token) && !text::is_blank(config.server_url)) {
        // The request blocks, so it goes through run_blocking with its own copies of both strings.
        auto revoke = [server_url = config.server_url, token = config.auth_token] {
            return account::revoke_session(server_url, token);
        };
        auto revoking = context.runtime.run_blocking(std::move(revoke));
        auto revoked = co_await std::move(revoking);
        // The stored token is already gone, so a failed revocation is only logged and does not
        // change the command's result.
        if (revoked.is_error())
            log_line("서버 로그아웃 실패(로컬은 완료): " + revoked.error().message());
    }
    log_line("로그아웃: 로컬 토큰 제거 + 서버 취소 시도");
    co_return json::OrderedJson(nullptr);
}

}  // namespace

// Both handlers keep a reference to `context`, which must therefore live as long as the dispatcher
// can call them.
void register_account_commands(CommandDispatcher& dispatcher, AppContext& context) {
    dispatcher.add_async<GoogleLoginArgs>("google_login", [&context](GoogleLoginArgs args) {
        return sign_in(context, std::move(args));
    });
    dispatcher.add_async<NoArgs>("logout", [&context](NoArgs) { return sign_out(context); });
}

}  // namespace quillet::app
