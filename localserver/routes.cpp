/*
 * Answers the HTTP side of the service by matching method and path to a handler. Sign-in runs
 * through four of them in order: authorization_page() stores a pending request and shows a button,
 * approve() trades it for a code, token() trades the code for an ID token, and session() trades
 * that for a session token. signed_in() then checks this token for me(), polish() and terms().
 * What has been issued lives in Accounts; Routes itself holds only a reference to it and the
 * options, so handlers keep nothing between requests.
 */
#include "routes.h"

#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "text_services.h"

namespace quillet::localserver {

using Json = nlohmann::json;

namespace {

// Compact output; the replace handler puts a substitute character where the text is not valid
// UTF-8, since dump() would otherwise throw in the middle of a request.
HttpReplyData json_reply(int status, const Json& body) {
    return {
        status, "application/json", body.dump(-1, ' ', false, Json::error_handler_t::replace), {}};
}

// Errors of the service carry "detail"; token() builds its own replies because OAuth clients look
// for "error".
HttpReplyData error_reply(int status, const std::string& detail) {
    return json_reply(status, Json{{"detail", detail}});
}

// Escapes both kinds of quote as well, so the result fits inside an attribute value and not only
// between tags. One pass over the input means the ampersands it adds are not escaped again.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Works byte by byte, so a Korean character in UTF-8 becomes three escapes. The slash, 0x2F,
// splits into 2 and 15 and gives "%2F"; a space gives "%20". The bytes are unsigned because
// isalnum() and the index into HEX need values that are not negative.
std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Not a hex digit; percent_decode() tests for this before it does arithmetic with the result.
    return -1;
}

// Decodes form encoding: "%2F" gives 2 * 16 + 15 = 47, the slash, and a plus gives a space. A
// percent sign without two hex digits after it, as in "%zz" or a final "%2", is kept as it stands.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Skips the two digits; the loop's own step skips the percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Without a question mark find() returns npos and substr() keeps the whole target.
std::string path_of(const std::string& target) {
    return target.substr(0, target.find('?'));
}

std::string query_of(const std::string& target) {
    const auto question = target.find('?');
    return question == std::string::npos ? std::string() : target.substr(question + 1);
}

// Empty only when the body does not parse. A bare number or an array is valid JSON and comes back
// as such, so callers test is_object() themselves.
std::optional<Json> json_body(const HttpRequestData& request) {
    try {
        return Json::parse(request.body);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// Only the client's own loopback listener may receive codes: no open redirect.
bool is_loopback_callback(const std::string& uri) {
    const std::string prefix = "http://127.0.0.1:";
    if (!uri.starts_with(prefix))
        return false;
    std::size_t i = prefix.size();
    std::size_t digits = 0;
    while (i < uri.size() && std::isdigit(static_cast<unsigned char>(uri[i]))) {
        ++i;
        ++digits;
    }
    // The rest must match exactly: port 4321 followed by "/callback" passes, while a missing port,
    // six digits or a query after the path does not. approve() relies on this when it appends its
    // own "?".
    return digits > 0 && digits <= 5 && uri.substr(i) == "/callback";
}

constexpr const char* PAGE_STYLE =
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#F6F3EC;"
    "color:#17150F;font-family:system-ui,'Noto Sans "
    "KR','NanumGothic',sans-serif;word-break:keep-all}"
    "main{max-width:420px;background:#FFFDF8;border:1px solid "
    "#E3DDD0;border-radius:20px;padding:32px;text-align:center}"
    "p{color:#4A453D;line-height:1.6}"
    "button{font:inherit;font-size:16px;font-weight:700;padding:12px "
    "22px;border-radius:12px;border:0;background:#17150F;"
    "color:#FFFDF8;cursor:pointer}button:focus-visible{outline:3px solid "
    "#C9BFA9;outline-offset:3px}";

}  // namespace

// Splits first and decodes afterwards, so an encoded "&" or "=" stays inside its value. The first
// of several equal names wins and a name without "=" gets an empty value: "a=1&a=2&b" gives a =
// "1" and b = "".
std::map<std::string, std::string> decode_form(std::string_view text) {
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        const auto equals = piece.find('=');
        const std::string name = percent_decode(piece.substr(0, equals));
        if (!name.empty() && !fields.contains(name))
            fields[name] = equals == std::string_view::npos
                               ? std::string()
                               : percent_decode(piece.substr(equals + 1));
        if (amp == std::string_view::npos)
            break;
        // A trailing "&" leaves the text empty here, which ends the loop.
        text.remove_prefix(amp + 1);
    }
    return fields;
}

// Looks the header up by its lower-case name, as HttpRequestData promises. The scheme must be
// spelled exactly "Bearer " and the 7 is its length, space included.
bool Routes::signed_in(const HttpRequestData& request) const {
    auto found = request.headers.find("authorization");
    return found != request.headers.end() && found->second.starts_with("Bearer ") &&
           m_accounts.is_session(found->second.substr(7));
}

// The path is compared without its query. A known path with the wrong method matches no branch and
// gets the same 404 as an unknown one.
HttpReplyData Routes::handle(const HttpRequestData& request) {
    const std::string path = path_of(request.target);
    HttpReplyData reply;
    if (request.method == "GET" && path == "/o/oauth2/v2/auth")
        reply = authorization_page(request);
    else if (request.method == "POST" && path == "/o/oauth2/v2/auth/approve")
        reply = approve(request);
    else if (request.method == "POST" && path == "/token")
        reply = token(request);
    else if (request.method == "POST" && path == "/auth/google")
        reply = session(request);
    else if (request.method == "POST" && path == "/auth/logout")
        reply = logout(request);
    else if (request.method == "GET" && path == "/me")
        reply = me(request);
    else if (request.method == "POST" && path == "/polish")
        reply = polish(request);
    else if (request.method == "POST" && path == "/terms")
        reply = terms(request);
    else if (request.method == "GET" && path == "/posts")
        reply = posts();
    else if (request.method == "GET" && path.starts_with("/update/"))
        reply = {204, "text/plain", "", {}};  // no update
    else
        reply = error_reply(404, "not found");
    // Logs the path and not the full target, so query values do not appear in this line.
    if (m_options.verbose)
        std::cout << "[localserver] " << request.method << " " << path << " → " << reply.status
                  << std::endl;
    return reply;
}

HttpReplyData Routes::authorization_page(const HttpRequestData& request) {
    // Not const, because operator[] adds an empty string for a missing field; the tests below
    // therefore treat missing and empty alike.
    auto query = decode_form(query_of(request.target));
    AuthorizationRequest pending{query["client_id"], query["redirect_uri"], query["state"],
                                 query["code_challenge"]};
    if (query["response_type"] != "code" || pending.client_id.empty() ||
        !is_loopback_callback(pending.redirect_uri))
        return {400, "text/plain; charset=utf-8", "잘못된 로그인 요청이에요.", {}};
    // A challenge is optional, but one that is sent must use S256, the only method the accounts
    // can check. Without a challenge the method field is ignored.
    if (!pending.code_challenge.empty() && query["code_challenge_method"] != "S256")
        return {400, "text/plain; charset=utf-8", "S256만 지원해요.", {}};
    // Stored only after the checks, so a refused request leaves nothing behind. The id travels in
    // the form's hidden field and leads approve() back to this request.
    const std::string id = m_accounts.open_request(std::move(pending));
    std::ostringstream page;
    page << "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>퀼렛 로컬 로그인</title><style>"
         << PAGE_STYLE
         << "</style></head><body><main><h1>퀼렛 로컬 로그인</h1>"
            "<p>이 컴퓨터에서만 쓰는 로컬 서버예요. 아래 버튼을 누르면 "
         << html_escape(m_accounts.user().email)
         << " 계정으로 로그인해요.</p><form method=\"post\" action=\"/o/oauth2/v2/auth/approve\">"
            "<input type=\"hidden\" name=\"request\" value=\""
         << html_escape(id)
         << "\"><button type=\"submit\" autofocus>로컬 사용자로 "
            "로그인</button></form></main></body></html>";
    return {200, "text/html; charset=utf-8", page.str(), {}};
}

// Taking the request out makes an approval work once: a second submit of the same page finds
// nothing and gets the 400.
HttpReplyData Routes::approve(const HttpRequestData& request) {
    auto form = decode_form(request.body);
    auto pending = m_accounts.take_request(form["request"]);
    if (!pending)
        return {400,
                "text/plain; charset=utf-8",
                "로그인 요청이 만료됐어요. 퀼렛에서 다시 로그인해 주세요.",
                {}};
    const std::string code = m_accounts.issue_code(*pending);
    // The checked address ends in "/callback" and has no query, so "?" can start one. The state
    // goes back as the client sent it, encoded because it may contain "&" or other reserved
    // characters.
    const std::string location = pending->redirect_uri +
                                 "?state=" + percent_encode(pending->state) +
                                 "&code=" + percent_encode(code);
    return {302, "text/plain", "", {{"Location", location}}};
}

// Reads a form body, not JSON. Missing fields reach redeem_code() as empty strings, and a code
// that is unknown, used or does not match gets the one answer "invalid_grant".
HttpReplyData Routes::token(const HttpRequestData& request) {
    auto form = decode_form(request.body);
    if (form["grant_type"] != "authorization_code")
        return json_reply(400, Json{{"error", "unsupported_grant_type"}});
    auto id_token = m_accounts.redeem_code(form["code"], form["client_id"], form["redirect_uri"],
                                           form["code_verifier"]);
    if (!id_token)
        return json_reply(400, Json{{"error", "invalid_grant"}});
    return json_reply(
        200, Json{{"id_token", *id_token}, {"token_type", "Bearer"}, {"expires_in", 3600}});
}

HttpReplyData Routes::session(const HttpRequestData& request) {
    auto body = json_body(request);
    // The order matters: operator[] with a key throws on an array or a number, so is_object()
    // comes first. For a missing key it inserts null, which then fails is_string().
    if (!body || !body->is_object() || !(*body)["id_token"].is_string())
        return error_reply(400, "id_token required");
    auto token = m_accounts.open_session((*body)["id_token"].get<std::string>());
    if (!token)
        return error_reply(401, "invalid id_token");
    return json_reply(200, Json{{"session_token", *token}, {"email", m_accounts.user().email}});
}

// Answers 200 whether or not a token was sent or known, so a client can repeat a logout without
// handling an error.
HttpReplyData Routes::logout(const HttpRequestData& request) {
    if (auto found = request.headers.find("authorization");
        found != request.headers.end() && found->second.starts_with("Bearer "))
        m_accounts.revoke(found->second.substr(7));
    return json_reply(200, Json::object());
}

HttpReplyData Routes::me(const HttpRequestData& request) {
    if (!signed_in(request))
        return error_reply(401, "invalid or expired token");
    return json_reply(200,
                      Json{{"email", m_accounts.user().email}, {"sub", m_accounts.user().sub}});
}

HttpReplyData Routes::polish(const HttpRequestData& request) {
    // Checked before the body is parsed, so a caller without a session gets 401 even for a
    // malformed body.
    if (!signed_in(request))
        return error_reply(401, "invalid or expired token");
    auto body = json_body(request);
    if (!body || !body->is_object() || !(*body)["text"].is_string())
        return error_reply(400, "text required");
    const std::string text = polish_locally((*body)["text"].get<std::string>());
    if (m_options.verbose)
        std::cout << "[localserver] polish: 로컬 규칙 정리만 해요(언어 모델 없음)" << std::endl;
    return json_reply(200, Json{{"text", text}});
}

HttpReplyData Routes::terms(const HttpRequestData& request) {
    // Same order as polish(): the session first, then the shape of the body, then the work.
    if (!signed_in(request))
        return error_reply(401, "invalid or expired token");
    auto body = json_body(request);
    if (!body || !body->is_object() || !(*body)["document"].is_string())
        return error_reply(400, "document required");
    return json_reply(200, Json{{"terms", extract_terms((*body)["document"].get<std::string>())}});
}

HttpReplyData Routes::posts() {
    if (m_options.notices_file) {
        // Read again for each request, so an edited file shows without a restart. A file that
        // cannot be opened leaves the text empty, which does not parse and ends in the 500 below.
        std::ifstream file(*m_options.notices_file);
        std::stringstream text;
        text << file.rdbuf();
        try {
            // Only the syntax is tested; a document without "posts" is passed on as it is.
            return json_reply(200, Json::parse(text.str()));
        } catch (const Json::exception&) {
            return error_reply(500, "the notices file is not JSON");
        }
    }
    return json_reply(
        200,
        Json{{"posts", Json::array({Json{{"id", 1},
                                         {"title", "로컬 서버에 오신 걸 환영해요"},
                                         {"body",
                                          "이 서버는 이 컴퓨터에서만 돌아가요.\n영어 받아쓰기를 "
                                          "바로 시험해 볼 수 있어요."},
                                         {"published_at", "2026-12-15T00:00:00Z"}}})}});
}

}  // namespace quillet::localserver
