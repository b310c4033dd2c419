// The whole sign-in on loopback: the listener, a browser played by sockets, a scripted token
// endpoint and service, and the settings file it ends in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "account/google_login.h"
#include "account/pkce.h"
#include "logging/log.h"
#include "settings/config_store.h"
#include "sign_in_harness.h"
#include "support/local_http_peer.h"

namespace quillet::account {
namespace {

using namespace std::chrono_literals;
using testing::BrowserConnection;
using testing::LocalHttpPeer;
using testing::url_parameter;

// Both values hold only characters that need no percent-encoding, so they appear unchanged in the
// expected address and form body.
constexpr const char* CLIENT_ID = "test-client.apps.example";
constexpr const char* CLIENT_SECRET = "test-secret";

// Stands in for a successful browser start: it completes at once, and the sign-in goes on to wait
// for the callback.
boost::asio::awaitable<ErrorOr<void>> opened_fine() {
    co_return ErrorOr<void>{};
}

// Each test scripts the two peers, runs sign_in() with a function playing the browser, then checks
// the result, the requests the peers received and the settings file. HOME points to a temporary
// folder, so settings and log stay inside it.
class SignIn : public ::testing::Test {
  protected:
    void SetUp() override { use_peers(nullptr); }

    // Can be called again to replace the peers, as the TLS run does. The environment and the
    // settings must be rewritten each time because they hold the peers' addresses, and HOME must
    // be set before write_config so that the file lands in the temporary folder.
    void use_peers(const LocalHttpPeer::TlsFiles* tls) {
        m_google.emplace(tls);
        m_service.emplace(tls);
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_CONFIG_HOME");
        m_env.unset("XDG_STATE_HOME");
        m_env.set("QUILLET_GOOGLE_CLIENT_ID", CLIENT_ID);
        m_env.set("QUILLET_GOOGLE_CLIENT_SECRET", CLIENT_SECRET);
        m_env.set("QUILLET_GOOGLE_TOKEN_URL", m_google->base_url() + "/token");
        settings::Config config;
        // The extra slash is there to be dropped: the service must see /auth/google, not
        // //auth/google.
        config.server_url = m_service->base_url() + "/";
        // A marker for the failure tests: finding it afterwards shows that no new token was
        // stored.
        config.auth_token = "old-token";
        // The page shown after the callback names this hotkey, so it is one the test can
        // recognise.
        config.hotkey = "CmdOrCtrl+Shift+K";
        ASSERT_TRUE(settings::write_config(config).has_value());
    }

    // Runs the sign-in; `browser` plays the user's browser on the opened address, in a thread of
    // its own.
    ErrorOr<std::string> sign_in(std::function<void(const std::string&)> browser,
                                 SignInLimits limits = {}) {
        // Blocks the test thread until the sign-in settles, while the coroutine runs on the
        // runtime's executor and the browser in a third thread.
        std::promise<ErrorOr<std::string>> settled;
        std::thread browsing;
        // Called from within the sign-in, so it must return at once: the browser's visit blocks
        // until the listener answers, and the listener waits only after this step.
        OpenBrowser open = [&](std::string url) {
            m_opened.push_back(url);
            browsing = std::thread(browser, url);
            return opened_fine();
        };
        // The coroutine uses this function's locals by reference, which holds because get() below
        // does not return before set_value, its last step.
        auto task = [&]() -> boost::asio::awaitable<void> {
            auto running = google_login(m_runtime, open, "", "", limits);
            settled.set_value(co_await std::move(running));
        };
        boost::asio::co_spawn(m_runtime.executor(), task, boost::asio::detached);
        auto result = settled.get_future().get();
        // The browser never started if the sign-in failed earlier, hence the check. Joining before
        // the return also means that whatever the browser function wrote, such as the page it
        // received, is complete when the test reads it.
        if (browsing.joinable())
            browsing.join();
        return result;
    }

    std::string stored_token() const { return settings::load_config_or_default().auth_token; }

    // Members are destroyed in reverse order, so the runtime goes before the peers, the
    // environment and the folder that its work may still use.
    testing::TempFolder m_home;
    testing::ScopedEnv m_env;
    // Optional so that use_peers() can build the peers late and replace them within a test.
    std::optional<LocalHttpPeer> m_google;
    std::optional<LocalHttpPeer> m_service;
    Runtime m_runtime{log_line};
    std::vector<std::string> m_opened;
};

struct Transport {
    const char* name;
    bool tls;
};

class SignInOver : public SignIn, public ::testing::WithParamInterface<Transport> {};

TEST_P(SignInOver, BrowserCallbackCodeAndSessionExchangesEndInTheStoredToken) {
    std::optional<testing::TestCertificates> certificates;
    // The certificates are made first, because the new peers need the server's files and the
    // client needs the CA to accept them. use_peers() then replaces the plain peers from SetUp and
    // stores the new addresses.
    if (GetParam().tls) {
        certificates = testing::TestCertificates::make(m_home.path());
        m_env.set("SSL_CERT_FILE", certificates->ca.string());
        use_peers(&certificates->server);
    }
    m_google->script(
        LocalHttpPeer::reply(200, "OK", R"({"access_token":"at","id_token":"eyJ.id.token"})"));
    m_service->script(
        LocalHttpPeer::reply(200, "OK", R"({"session_token":"session-42","email":"a@b.c"})"));

    std::string page;
    // The state comes before the code and another parameter follows, so the listener must find
    // both by name rather than by position.
    auto token = sign_in([&](const std::string& url) {
        page = testing::visit_callback(
            testing::redirect_port(url),
            "state=" + url_parameter(url, "state") + "&code=4%2F0Ab%3Ax%2By&scope=email");
    });
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    EXPECT_EQ(token.value(), "session-42");

    // The address the browser was sent to.
    ASSERT_EQ(m_opened.size(), 1u);
    const std::string& url = m_opened[0];
    // The listener's port differs from run to run, so the expected texts are built from the
    // address that was opened.
    const std::string port = std::to_string(testing::redirect_port(url));
    // The state and the challenge are new each time. The fixed text is therefore checked up to
    // "state=" and again from the end.
    EXPECT_TRUE(url.starts_with(
        "https://accounts.google.com/o/oauth2/v2/auth?client_id=test-client.apps.example"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
        port +
        "%2Fcallback&response_type=code&scope=openid%20email%20profile"
        "&prompt=select_account&state="))
        << url;
    EXPECT_TRUE(url.ends_with("&code_challenge_method=S256"));

    // The browser got the page before the exchanges; the code reached the token endpoint
    // with only %2F and %3A decoded, and with the verifier of the challenge.
    EXPECT_TRUE(page.starts_with(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"));
    // CmdOrCtrl+Shift+K from the settings must reach the page as three separate keys, with Ctrl as
    // the first.
    EXPECT_NE(page.find("<kbd>⌃ Ctrl</kbd> + <kbd>⇧ Shift</kbd> + <kbd>K</kbd> 를 눌러"),
              std::string::npos);
    ASSERT_EQ(m_google->requests().size(), 1u);
    const std::string token_request = m_google->requests()[0];
    EXPECT_TRUE(token_request.starts_with("POST /token HTTP/1.1\r\n"));
    EXPECT_NE(token_request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    // The 4 skips the blank line's own "\r\n\r\n", leaving just the form body.
    const std::string body = token_request.substr(token_request.find("\r\n\r\n") + 4);
    // url_parameter() looks for a name after "?" or "&", so the "?" makes the body read like an
    // address's query.
    const std::string verifier = url_parameter("?" + body, "code_verifier");
    // The browser sent 4%2F0Ab%3Ax%2By. Decoding %2F and %3A gives 4/0Ab:x%2By, and encoding that
    // for the form gives 4%2F0Ab%3Ax%252By: the "%" left over becomes %25.
    EXPECT_EQ(body,
              "code=4%2F0Ab%3Ax%252By&client_id=test-client.apps.example&client_secret=test-secret"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                  port + "%2Fcallback&grant_type=authorization_code&code_verifier=" + verifier);
    // The S256 challenge is derived from the verifier, so recomputing it proves that the address
    // and the token request belong to the same attempt.
    EXPECT_EQ(pkce_challenge(verifier), url_parameter(url, "code_challenge"));

    ASSERT_EQ(m_service->requests().size(), 1u);
    const std::string session_request = m_service->requests()[0];
    EXPECT_TRUE(session_request.starts_with("POST /auth/google HTTP/1.1\r\n"))
        << "trailing slash of the address dropped";
    EXPECT_NE(session_request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    // Only the id_token is passed on; the access_token from the same reply must not appear.
    EXPECT_TRUE(session_request.ends_with("\r\n\r\n{\"id_token\":\"eyJ.id.token\"}"));

    EXPECT_EQ(stored_token(), "session-42");
    struct stat metadata {};
    // With XDG_CONFIG_HOME unset the file is under HOME/.config. The mask drops the file type
    // bits, leaving the permissions: the file holds the session token, so only its owner may read
    // or write it.
    ASSERT_EQ(::stat((m_home.path() / ".config/quillet/config.json").c_str(), &metadata), 0);
    EXPECT_EQ(metadata.st_mode & 0777, 0600u);
    // The whole log is compared, so an extra line, for example one showing a token, would fail
    // here too.
    EXPECT_EQ(testing::log_messages(m_home.path()),
              (std::vector<std::string>{"google_login: 브라우저 열기 완료 — 콜백 대기",
                                        "google_login: 콜백 수신 — 구글 토큰 교환 시작",
                                        "google_login: 구글 토큰 교환 성공 — 세션 교환 시작",
                                        "google_login: 세션 토큰 저장 완료"}));

    // The listener is gone with the command.
    std::this_thread::sleep_for(50ms);
    // A refused connection leaves the descriptor at -1, which connected() reports as false.
    EXPECT_FALSE(BrowserConnection(testing::redirect_port(url)).connected());
}

// The generator turns each name into the test's suffix. GoogleTest accepts only letters, digits
// and underscores there, so a new transport's name must keep to them.
INSTANTIATE_TEST_SUITE_P(Transports, SignInOver,
                         ::testing::Values(Transport{"plain", false}, Transport{"tls", true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SignIn, RedirectWithoutACodeFailsAndWritesNothingBack) {
    // In the second case %20, %2F and %3A are decoded but %2B stays, giving "a b/c:d%2Be". A
    // "code" without "=" counts as missing, just like no code at all.
    const struct {
        const char* query;  // after the state
        const char* error;
    } cases[] = {
        {"&error=access_denied", "구글 로그인 실패: access_denied"},
        {"&error=a%20b%2Fc%3Ad%2Be", "구글 로그인 실패: a b/c:d%2Be"},
        {"", "구글 로그인 실패: code 없음"},
        {"&code", "구글 로그인 실패: code 없음"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Starts as "unset" so that an empty reply proves the browser ran and the connection
        // closed without an answer.
        std::string reply = "unset";
        auto token = sign_in([&](const std::string& url) {
            reply = testing::visit_callback(testing::redirect_port(url),
                                            "state=" + url_parameter(url, "state") + c.query);
        });
        ASSERT_TRUE(token.is_error());
        EXPECT_EQ(token.error().message(), c.error);
        // With the right state but no code the flow ends, and the browser gets nothing; a request
        // with a wrong state would get a 400 and leave the flow waiting.
        EXPECT_EQ(reply, "");
    }
    EXPECT_TRUE(m_google->requests().empty());
    EXPECT_EQ(stored_token(), "old-token");
}

TEST_F(SignIn, StrayAndBrokenRequestsGetA400AndTheFlowKeepsWaiting) {
    m_google->script(LocalHttpPeer::reply(200, "OK", R"({"id_token":"id"})"));
    // The service answers 201 here: a success status other than 200 must be accepted as well.
    m_service->script(LocalHttpPeer::reply(201, "Created", R"({"session_token":"s2"})"));
    std::vector<std::string> refused;
    std::string page;
    auto token = sign_in([&](const std::string& url) {
        const auto port = testing::redirect_port(url);
        const std::string state = url_parameter(url, "state");
        // A browser's spare connection that stays idle while the real request comes on another.
        BrowserConnection idle(port);
        // These two fail on the state, one wrong and one absent. Their code must never reach the
        // token endpoint.
        refused.push_back(testing::visit_callback(port, "code=evil&state=guess"));
        refused.push_back(testing::visit_callback(port, "code=evil"));
        // This one and the next carry the right state, so the refusal must come from the path here
        // and from the length there, with more than 9000 bytes of query.
        refused.push_back(
            testing::visit_callback(port, "state=" + state + "&code=x", "/favicon.ico"));
        refused.push_back(testing::visit_callback(
            port, "state=" + state + "&code=x&pad=" + std::string(9000, 'p')));
        { BrowserConnection closes_at_once(port); }
        BrowserConnection garbage(port);
        // The length is given because the bytes include zeros; without it the string would end at
        // the first one, after four bytes.
        garbage.send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n", 12));
        refused.push_back(garbage.read_reply());
        page = testing::visit_callback(port, "state=" + state + "&code=good");
    });
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    EXPECT_EQ(token.value(), "s2");
    // Four visits and the garbage. The idle connection and the one closed at once read no reply,
    // so they add nothing.
    ASSERT_EQ(refused.size(), 5u);
    for (const auto& reply : refused)
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
    // A single exchange, with the good code, shows that none of the refused requests got through.
    ASSERT_EQ(m_google->requests().size(), 1u);
    EXPECT_NE(m_google->requests()[0].find("code=good&"), std::string::npos);
}

TEST_F(SignIn, BrowserThatNeverComesBackAndConnectionThatSendsNothing) {
    // Waits of a few hundred milliseconds let the timeouts under test arrive quickly.
    const SignInLimits short_limits{{300ms, 200ms}, 5s};
    // The browser opens but never connects, so the wait for a callback has to end by itself.
    auto never = sign_in([](const std::string&) {}, short_limits);
    ASSERT_TRUE(never.is_error());
    EXPECT_EQ(never.error().message(),
              "브라우저에서 로그인이 완료되지 않아 취소됐어요. 다시 시도해 주세요.");

    std::string reply = "unset";
    // Here a connection is made but carries no request. That ends the flow too, with a different
    // message from a browser that never came back.
    auto silent = sign_in(
        [&](const std::string& url) {
            BrowserConnection connection(testing::redirect_port(url));
            reply = connection.read_reply();
        },
        short_limits);
    ASSERT_TRUE(silent.is_error());
    EXPECT_EQ(silent.error().message(),
              "브라우저 로그인 응답을 받지 못했어요. 다시 시도해 주세요.");
    EXPECT_EQ(reply, "") << "the silent connection is closed";

    // A stray request near the browser limit is answered, then the limit still ends the flow.
    auto stray = sign_in(
        [&](const std::string& url) {
            (void)testing::visit_callback(testing::redirect_port(url), "x=1");
        },
        short_limits);
    ASSERT_TRUE(stray.is_error());
    // The stray connection was answered, so the message is the one for an unfinished sign-in, not
    // the one for a silent connection.
    EXPECT_EQ(stray.error().message(),
              "브라우저에서 로그인이 완료되지 않아 취소됐어요. 다시 시도해 주세요.");
    EXPECT_EQ(stored_token(), "old-token");
    EXPECT_TRUE(m_google->requests().empty());
}

// The exchanges' failures: each is the page's text, and nothing is stored.
TEST_F(SignIn, TokenEndpointAndServiceFailures) {
    // The expected text comes from the same parser, so the cases do not depend on its wording.
    const std::string not_json = json::parse("<html>oops</html>").error().to_string();
    // The 500 with HTML expects the parser's error: the body is parsed before the status is
    // judged. Error texts carry the body with token values replaced by "***", even when the token
    // is a number or blank. A 200 without a usable session_token is still reported as an exchange
    // error, with that status.
    const struct {
        const char* name;
        std::optional<LocalHttpPeer::Reply> google;   // nothing: the endpoint is down
        std::optional<LocalHttpPeer::Reply> service;  // nothing: the service is down (when reached)
        std::string error;   // the whole text, or its start when it ends in "…"
        const char* logged;  // the last log line's start, or nullptr
    } cases[] = {
        {"token reply not JSON",
         LocalHttpPeer::reply(200, "OK", "<html>oops</html>", "text/html"),
         {},
         not_json,
         nullptr},
        {"token 500 not JSON",
         LocalHttpPeer::reply(500, "Error", "<html>oops</html>", "text/html"),
         {},
         not_json,
         nullptr},
        {"no id_token",
         LocalHttpPeer::reply(200, "OK", R"({"access_token":"a"})"),
         {},
         "id_token이 응답에 없습니다",
         nullptr},
        {"numeric id_token",
         LocalHttpPeer::reply(200, "OK", R"({"id_token":5})"),
         {},
         "id_token이 응답에 없습니다",
         nullptr},
        {"array", LocalHttpPeer::reply(200, "OK", "[]"), {}, "id_token이 응답에 없습니다", nullptr},
        {"token 400",
         LocalHttpPeer::reply(400, "Bad Request", R"({"error":"invalid_grant"})"),
         {},
         R"(토큰 교환 오류 400: {"error":"invalid_grant"})",
         "google_login: 구글 토큰 교환 오류 400: {\"error\":\"invalid_grant\"}"},
        {"token 503 masks tokens",
         LocalHttpPeer::reply(503, "Unavailable", R"({"id_token":"leak","e":1})"),
         {},
         R"(토큰 교환 오류 503: {"e":1,"id_token":"***"})",
         "google_login: 구글 토큰 교환 오류 503: "},
        {"token endpoint down",
         std::nullopt,
         {},
         "토큰 교환 실패: …",
         "google_login: 구글 토큰 교환 실패 — "},
        {"no session_token", LocalHttpPeer::reply(200, "OK", R"({"id_token":"i"})"),
         LocalHttpPeer::reply(200, "OK", R"({"user":"u"})"), R"(세션 교환 오류 200: {"user":"u"})",
         "google_login: 세션 교환 오류 200: {\"user\":\"u\"}"},
        {"numeric session_token", LocalHttpPeer::reply(200, "OK", R"({"id_token":"i"})"),
         LocalHttpPeer::reply(200, "OK", R"({"session_token":987654321})"),
         R"(세션 교환 오류 200: {"session_token":"***"})",
         "google_login: 세션 교환 오류 200: {\"session_token\":\"***\"}"},
        {"blank session_token", LocalHttpPeer::reply(200, "OK", R"({"id_token":"i"})"),
         LocalHttpPeer::reply(200, "OK", R"({"session_token":"  "})"),
         R"(세션 교환 오류 200: {"session_token":"***"})", "google_login: 세션 교환 오류 200: "},
        {"session 401", LocalHttpPeer::reply(200, "OK", R"({"id_token":"i"})"),
         LocalHttpPeer::reply(401, "Unauthorized",
                              R"({"detail":"bad id token","session_token":"s"})"),
         R"(세션 교환 오류 401: {"detail":"bad id token","session_token":"***"})",
         "google_login: 세션 교환 오류 401: "},
        {"session 500 HTML", LocalHttpPeer::reply(200, "OK", R"({"id_token":"i"})"),
         LocalHttpPeer::reply(500, "Internal Server Error", "<html>oops</html>", "text/html"),
         not_json, nullptr},
        {"service down", LocalHttpPeer::reply(200, "OK", R"({"id_token":"i"})"), std::nullopt,
         "세션 교환 실패: …", "google_login: 세션 교환 실패 — "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New peers for each case keep scripts and recorded requests apart. Their addresses change
        // with them, so the environment and the settings are updated below.
        m_google.emplace();
        m_service.emplace();
        m_env.set("QUILLET_GOOGLE_TOKEN_URL",
                  c.google ? m_google->base_url() + "/token" : "http://127.0.0.1:1/token");
        // Loaded and changed rather than built anew, so that "old-token" stays in place for the
        // check after the sign-in.
        auto config = settings::load_config_or_default();
        config.server_url = c.service ? m_service->base_url() : "http://127.0.0.1:1";
        ASSERT_TRUE(settings::write_config(config).has_value());
        if (c.google)
            m_google->script(*c.google);
        if (c.service)
            m_service->script(*c.service);
        // The log grows over all the cases; the count marks where this one's lines begin.
        const auto log_before = testing::log_messages(m_home.path()).size();

        auto token = sign_in([](const std::string& url) {
            (void)testing::visit_callback(testing::redirect_port(url),
                                          "state=" + url_parameter(url, "state") + "&code=C0DE");
        });
        ASSERT_TRUE(token.is_error());
        // "…" takes three bytes in UTF-8, so cutting 3 leaves the fixed start of the message. The
        // rest describes the connection failure and is not compared.
        if (c.error.ends_with("…")) {
            EXPECT_TRUE(token.error().message().starts_with(c.error.substr(0, c.error.size() - 3)))
                << token.error().message();
        } else {
            EXPECT_EQ(token.error().message(), c.error);
        }
        EXPECT_EQ(stored_token(), "old-token");
        const auto log = testing::log_messages(m_home.path());
        // Also guards log.back() below, which needs at least one line.
        ASSERT_GT(log.size(), log_before);
        if (c.logged) {
            EXPECT_TRUE(log.back().starts_with(c.logged)) << log.back();
        }
        // Each marker stands for a secret: C0DE is the authorization code, "leak" the id_token in
        // the 503 reply and 987654321 the numeric session token. None may appear in the lines this
        // case added.
        for (auto line = log.begin() + static_cast<std::ptrdiff_t>(log_before); line != log.end();
             ++line) {
            EXPECT_EQ(line->find("C0DE"), std::string::npos) << *line;
            EXPECT_EQ(line->find("leak"), std::string::npos) << *line;
            EXPECT_EQ(line->find("987654321"), std::string::npos) << *line;
        }
    }
}

TEST_F(SignIn, MissingClientAndABrowserThatCannotStart) {
    // An empty variable counts as not set, and the empty arguments do not supply a secret either.
    m_env.set("QUILLET_GOOGLE_CLIENT_SECRET", "");
    std::promise<ErrorOr<std::string>> missing;
    auto no_browser = [](std::string) -> boost::asio::awaitable<ErrorOr<void>> {
        co_return Error("g_app_info_launch_default_for_uri", "no handler");
    };
    // Used instead of sign_in(), whose browser start always succeeds and which passes no client
    // id.
    auto run = [&](std::string id, std::promise<ErrorOr<std::string>>& settled) {
        auto task = [&, id]() -> boost::asio::awaitable<void> {
            auto running = google_login(m_runtime, no_browser, id, "");
            settled.set_value(co_await std::move(running));
        };
        boost::asio::co_spawn(m_runtime.executor(), task, boost::asio::detached);
        return settled.get_future().get();
    };
    // The browser would fail as well, so getting this message shows that the client is checked
    // before the browser is opened.
    auto without_secret = run("", missing);
    ASSERT_TRUE(without_secret.is_error());
    EXPECT_EQ(without_secret.error().message(), "Google Client ID/Secret이 설정되지 않았습니다");

    m_env.set("QUILLET_GOOGLE_CLIENT_SECRET", CLIENT_SECRET);
    // A promise gives out its future only once, so the second run needs a new one.
    std::promise<ErrorOr<std::string>> failed;
    // The id is given as an argument and the secret comes from the environment. Together they pass
    // the client check, and the flow gets as far as the browser.
    auto browser_failed = run("argument-id", failed);
    ASSERT_TRUE(browser_failed.is_error());
    EXPECT_EQ(browser_failed.error().message(),
              "브라우저 실행 실패: g_app_info_launch_default_for_uri: no handler");
    EXPECT_EQ(stored_token(), "old-token");
}

}  // namespace
}  // namespace quillet::account
