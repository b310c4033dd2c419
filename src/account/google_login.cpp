/*
 * Runs a browser sign-in as one coroutine: it prepares the secrets and a listener, sends the
 * browser to the authorization address, waits for the redirect, answers it with a page and
 * exchanges the code for a session token. A failed step returns its error at once, so the settings
 * are written only when a session token is in hand. The state, verifier and redirect address made
 * at the start are needed again after the waits, so they stay in the coroutine's frame.
 */
#include "account/google_login.h"

#include "account/authorization_request.h"
#include "account/percent_encoding.h"
#include "account/pkce.h"
#include "account/sign_in_page.h"
#include "input/accelerator.h"
#include "logging/log.h"
#include "settings/config_store.h"

// g++ 12 pairs Asio's inlined frame allocation (aligned_alloc) with its sized delete and
// reports a mismatch that is not there (Asio frees such frames itself).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace quillet::account {

namespace {

Error callback_failure_text(CallbackFailure failure) {
    switch (failure) {
        case CallbackFailure::BrowserNeverCame:
            return Error("브라우저에서 로그인이 완료되지 않아 취소됐어요. 다시 시도해 주세요.");
        // Shares the text after the switch, which also gives the function a return for a value
        // outside the enumerators.
        case CallbackFailure::NoRequest:
            break;
    }
    return Error("브라우저 로그인 응답을 받지 못했어요. 다시 시도해 주세요.");
}

struct Prepared {
    OAuthClient client;
    SignInSecrets secrets;
    CallbackListener listener;
};

// TRY returns the first error to the caller. The listener comes last, so it is not opened when the
// client is unconfigured or no secrets could be made.
ErrorOr<Prepared> prepare(Runtime& runtime, std::string_view client_id,
                          std::string_view client_secret) {
    auto client = TRY(resolve_oauth_client(client_id, client_secret));
    auto secrets = TRY(make_sign_in_secrets());
    auto listener = TRY(CallbackListener::open(runtime.executor()));
    return Prepared{std::move(client), std::move(secrets), std::move(listener)};
}

// Reads the settings afresh so that a save made while the exchanges ran is kept.
ErrorOr<void> store_session_token(const std::string& session_token) {
    settings::Config config = settings::load_config_or_default();
    config.auth_token = session_token;
    auto written = settings::write_config(config);
    if (written.is_error())
        return Error(written.error().text());
    return {};
}

}  // namespace

boost::asio::awaitable<ErrorOr<std::string>> google_login(Runtime& runtime,
                                                          OpenBrowser open_browser,
                                                          std::string client_id,
                                                          std::string client_secret,
                                                          SignInLimits limits) {
    auto prepared = prepare(runtime, client_id, client_secret);
    if (prepared.is_error())
        co_return prepared.release_error();
    // These names refer into `prepared`, which stays in the coroutine's frame and so outlasts the
    // waits below.
    auto& [client, secrets, listener] = prepared.value();

    // The token request must repeat the redirect address given to the browser, so it is built once
    // from the listener's port and used for both.
    const std::string redirect = redirect_address(listener.port());
    // Awaitables are named locals: g++ 12 mishandles temporaries inside co_await expressions.
    auto opening = open_browser(authorization_address(client, redirect, secrets));
    auto opened = co_await std::move(opening);
    if (opened.is_error())
        co_return Error("브라우저 실행 실패: " + opened.error().to_string());
    log_line("google_login: 브라우저 열기 완료 — 콜백 대기");

    auto waiting = listener.wait(secrets.state, limits.callback);
    auto received = co_await std::move(waiting);
    if (const auto* failure = std::get_if<CallbackFailure>(&received))
        co_return callback_failure_text(*failure);
    const std::string& target = std::get<std::string>(received);
    auto code = query_parameter(target, "code");
    // A redirect without a code reports its "error" parameter: "error=access_denied" ends the
    // message in "access_denied", and with neither parameter it ends in "code 없음".
    if (!code)
        co_return Error("구글 로그인 실패: " +
                        query_parameter(target, "error").value_or("code 없음"));

    // The browser shows the result page before the exchanges are made.
    const settings::Config config = settings::load_config_or_default();
    auto answering = listener.answer(
        sign_in_reply(sign_in_page_html(input::hotkey_display_html(config.hotkey))));
    co_await std::move(answering);
    log_line("google_login: 콜백 수신 — 구글 토큰 교환 시작");

    // The job owns its data instead of referring to this frame. The code is moved because nothing
    // below reads it; the client, redirect and verifier are copied.
    auto exchange_job = [exchange = CodeExchange{client, std::move(*code), redirect,
                                                 secrets.code_verifier, config.server_url},
                         timeout = limits.exchange] {
        return exchange_code_for_session(exchange, timeout);
    };
    auto exchanging = runtime.run_blocking(std::move(exchange_job));
    auto session_token = co_await std::move(exchanging);
    if (session_token.is_error())
        co_return session_token.release_error();
    auto stored = store_session_token(session_token.value());
    if (stored.is_error())
        co_return stored.release_error();
    log_line("google_login: 세션 토큰 저장 완료");
    co_return session_token.release_value();
}

}  // namespace quillet::account
