/*
 * Makes two blocking POST requests in a row: the authorization code buys an ID token, and the ID
 * token buys a session token. Both pass through one helper that tells a reply that did not arrive
 * from one that is not JSON; the first kind is logged and given a prefix, the second returns the
 * parser's text alone. A parsed reply is then judged by its status and by whether the wanted
 * member is a non-blank string. Reply bodies are masked before they enter a message or the log.
 */
#include "account/token_exchange.h"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "account/authorization_request.h"
#include "core/text.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "settings/server_url.h"

namespace quillet::account {

namespace {

// Names are compared exactly, case included. A new reply member that carries a credential has to
// be added here to be masked.
constexpr std::array<std::string_view, 6> SECRET_MEMBERS = {
    "access_token", "code", "id_token", "refresh_token", "session_token", "token"};

// Walks the tree in place and replaces plain values under the listed names, leaving null visible
// as null. {"id_token":"x","user":{"code":7,"name":"a"}} becomes
// {"id_token":"***","user":{"code":"***","name":"a"}}.
void mask_secrets(json::Json& value) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            const bool secret = std::find(SECRET_MEMBERS.begin(), SECRET_MEMBERS.end(), key) !=
                                SECRET_MEMBERS.end();
            if (secret && !member.is_structured() && !member.is_null())
                member = "***";
            else
                mask_secrets(member);
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            mask_secrets(element);
    }
}

// The reply's body as JSON, or why not: the body failed to arrive (an error of the
// exchange) or it is not JSON (the reader's own text).
struct JsonReply {
    int status = 0;
    json::Json body;
};

enum class ReplyFailure { NotSent, NotJson };

struct FailedReply {
    ReplyFailure kind;
    Error error;
};

// A refused status is not a failure at this level: it travels with the parsed body so that the
// callers can quote both.
std::variant<JsonReply, FailedReply> send_for_json(net::HttpClient& client,
                                                   const net::HttpRequest& request) {
    auto sent = client.send(request);
    if (sent.is_error())
        return FailedReply{ReplyFailure::NotSent, sent.release_error()};
    net::HttpResponse response = sent.release_value();
    // The body carries an error of its own, because a reply can begin and still not arrive whole.
    // That counts as NotSent too.
    if (response.body.is_error())
        return FailedReply{ReplyFailure::NotSent, response.body.release_error()};
    auto parsed = json::parse(response.body.value());
    if (parsed.is_error())
        return FailedReply{ReplyFailure::NotJson, parsed.release_error()};
    return JsonReply{response.status, parsed.release_value()};
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// A non-blank string member, else nothing.
std::optional<std::string> string_member(const json::Json& body, const char* name) {
    if (!body.is_object())
        return std::nullopt;
    const auto found = body.find(name);
    // The type test must precede get_ref, which needs a string. Another type or a blank text
    // counts as absent, so no empty token is passed on.
    if (found == body.end() || !found->is_string() ||
        text::is_blank(found->get_ref<const std::string&>()))
        return std::nullopt;
    return found->get<std::string>();
}

ErrorOr<std::string> exchange_code(net::HttpClient& client, const CodeExchange& exchange) {
    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.url = exchange.client.token_url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // The redirect and verifier must belong to the authorization request that produced the code,
    // or the endpoint refuses it.
    request.body = code_exchange_body(exchange.code, exchange.client, exchange.redirect,
                                      exchange.code_verifier);
    auto reply = send_for_json(client, request);
    if (auto* failed = std::get_if<FailedReply>(&reply)) {
        if (failed->kind == ReplyFailure::NotJson)
            return Error(failed->error.to_string());
        const std::string error = failed->error.to_string();
        log_line("google_login: 구글 토큰 교환 실패 — " + error);
        return Error("토큰 교환 실패: " + error);
    }
    const auto& [status, body] = std::get<JsonReply>(reply);
    if (!is_success(status)) {
        // Status 400 with the body {"error":"invalid_grant"} gives the detail 400:
        // {"error":"invalid_grant"}, used for both the log and the returned error.
        const std::string detail = std::to_string(status) + ": " + body_for_message(body);
        log_line("google_login: 구글 토큰 교환 오류 " + detail);
        return Error("토큰 교환 오류 " + detail);
    }
    auto id_token = string_member(body, "id_token");
    if (!id_token)
        return Error("id_token이 응답에 없습니다");
    return std::move(*id_token);
}

ErrorOr<std::string> exchange_id_token(net::HttpClient& client, const CodeExchange& exchange,
                                       const std::string& id_token) {
    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.url =
        std::string(settings::without_trailing_slashes(exchange.server_url)) + "/auth/google";
    request.headers = {{"Content-Type", "application/json"}};
    json::Json payload = json::Json::object();
    payload["id_token"] = id_token;
    request.body = json::dump_replacing(payload);
    auto reply = send_for_json(client, request);
    if (auto* failed = std::get_if<FailedReply>(&reply)) {
        if (failed->kind == ReplyFailure::NotJson)
            return Error(failed->error.to_string());
        const std::string error = failed->error.to_string();
        log_line("google_login: 세션 교환 실패 — " + error);
        return Error("세션 교환 실패: " + error);
    }
    const auto& [status, body] = std::get<JsonReply>(reply);
    // A success status without a usable session_token falls through to the same error as a refused
    // one, so the message can quote status 200 together with the masked body.
    if (is_success(status)) {
        if (auto session_token = string_member(body, "session_token"))
            return std::move(*session_token);
    }
    const std::string detail = std::to_string(status) + ": " + body_for_message(body);
    log_line("google_login: 세션 교환 오류 " + detail);
    return Error("세션 교환 오류 " + detail);
}

}  // namespace

std::string body_for_message(const json::Json& body) {
    // Masking edits in place, so it works on a copy and the caller's body keeps its values.
    json::Json masked = body;
    mask_secrets(masked);
    return json::dump_replacing(masked);
}

ErrorOr<std::string> exchange_code_for_session(const CodeExchange& exchange,
                                               std::chrono::milliseconds timeout) {
    // The timeout is set once, on the client that both requests use.
    auto client = net::HttpClient::create(timeout);
    if (client.is_error())
        return Error("네트워크 초기화 실패: " + client.error().to_string());
    // TRY returns here when the first exchange fails, so the server is contacted only with an ID
    // token in hand.
    const std::string id_token = TRY(exchange_code(client.value(), exchange));
    log_line("google_login: 구글 토큰 교환 성공 — 세션 교환 시작");
    return exchange_id_token(client.value(), exchange, id_token);
}

}  // namespace quillet::account
