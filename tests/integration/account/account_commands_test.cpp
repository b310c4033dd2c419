// The account's commands as the pages call them: the browser opened from the main thread,
// sign-out stopping dictation, hiding the indicator and telling the server.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/commands.h"
#include "settings/config_store.h"
#include "sign_in_harness.h"
#include "support/app_fixture.h"
#include "support/local_http_peer.h"

namespace quillet::app {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpPeer;

// The account commands run against the base fixture's recording shell and opener. call() sends one
// command through the dispatcher and keeps the main thread's work moving until the reply comes;
// store() prepares the settings file the command reads.
class AccountCommands : public testing::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        register_commands(m_dispatcher, m_context);
    }

    // Dispatches on this thread, which plays the main thread until the reply comes.
    ErrorOr<json::OrderedJson> call(const std::string& command, json::Json args,
                                    const std::function<void()>& on_main_turn = {}) {
        // The reply may arrive on another thread, so it comes back through a future. Capturing the
        // promise by reference holds because this function does not return before the future is
        // ready.
        std::promise<ErrorOr<json::OrderedJson>> settled;
        auto result = settled.get_future();
        m_dispatcher.dispatch(
            {"main", command, std::move(args)},
            [&settled](ErrorOr<json::OrderedJson> reply) { settled.set_value(std::move(reply)); });
        // Every 5 ms without a reply, the work queued for the main thread runs here. Blocking in
        // get() instead would hang a command that waits for its turn on that thread. There is no
        // time limit: a command that never replies hangs the test.
        while (result.wait_for(5ms) != std::future_status::ready) {
            m_shell.run_pending();
            // An empty std::function throws when called, and most callers may leave this argument
            // out.
            if (on_main_turn)
                on_main_turn();
        }
        return result.get();
    }

    void store(const std::string& token, const std::string& server_url) {
        settings::Config config;
        config.auth_token = token;
        config.server_url = server_url;
        ASSERT_TRUE(settings::write_config(config).has_value());
    }

    // It uses the base class's runtime, which is built before this member and destroyed after it.
    CommandDispatcher m_dispatcher{m_runtime};
};

TEST_F(AccountCommands, GoogleLoginOpensTheBrowserAndResolvesWithTheStoredToken) {
    LocalHttpPeer google;
    m_env.set("QUILLET_GOOGLE_CLIENT_ID", "id");
    m_env.set("QUILLET_GOOGLE_CLIENT_SECRET", "secret");
    m_env.set("QUILLET_GOOGLE_TOKEN_URL", google.base_url() + "/token");
    google.script(LocalHttpPeer::reply(200, "OK", R"({"id_token":"i"})"));
    LocalHttpPeer service;
    service.script(LocalHttpPeer::reply(200, "OK", R"({"session_token":"from-service"})"));
    // Starting from an empty token means the one found at the end can only come from this sign-in.
    store("", service.base_url());

    std::thread browser;
    // Both arguments are empty, so the client id and secret come from the environment set above.
    auto token = call("google_login", {{"clientId", ""}, {"clientSecret", ""}}, [&] {
        // This runs on each turn of call(), so joinable() keeps the browser from starting twice;
        // assigning over a running std::thread would end the process. The visit has its own thread
        // because it blocks until the listener answers, while this one must go on taking turns.
        if (m_opener.opened.size() == 1 && !browser.joinable())
            browser = std::thread([url = m_opener.opened[0]] {
                (void)testing::visit_callback(
                    testing::redirect_port(url),
                    "code=c&state=" + testing::url_parameter(url, "state"));
            });
    });
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // joinable thread terminates the process.
    browser.join();
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    EXPECT_EQ(token.value(), "from-service");
    EXPECT_EQ(settings::load_config_or_default().auth_token, "from-service");

    m_opener.fail = true;
    auto refused = call("google_login", {{"clientId", ""}, {"clientSecret", ""}});
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(),
              "브라우저 실행 실패: g_app_info_launch_default_for_uri: no handler");
}

TEST_F(AccountCommands, LogoutClearsTheTokenHidesTheIndicatorAndOnlyLogsServerFailures) {
    // The log column holds the exact new lines in order. A server failure is logged before the
    // closing line, which is expected in all four cases.
    const struct {
        const char* name;
        const char* token;
        std::optional<LocalHttpPeer::Reply> reply;  // nothing: the server is down
        std::vector<std::string> log;
    } cases[] = {
        {"revoked",
         "tok-1",
         LocalHttpPeer::reply(200, "OK", "{}"),
         {"로그아웃: 로컬 토큰 제거 + 서버 취소 시도"}},
        {"server error",
         "tok-1",
         LocalHttpPeer::reply(500, "Internal Server Error", "<html>"),
         {"서버 로그아웃 실패(로컬은 완료): 로그아웃 서버 오류 500",
          "로그아웃: 로컬 토큰 제거 + 서버 취소 시도"}},
        {"server down",
         "tok-1",
         std::nullopt,
         {"서버 로그아웃 실패(로컬은 완료): 로그아웃 서버 요청 실패",
          "로그아웃: 로컬 토큰 제거 + 서버 취소 시도"}},
        {"no token",
         "  ",
         LocalHttpPeer::reply(200, "OK", "{}"),
         {"로그아웃: 로컬 토큰 제거 + 서버 취소 시도"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpPeer service;
        if (c.reply)
            service.script(*c.reply);
        // The request line checked below has a single slash before "auth", so both trailing
        // slashes must be dropped. Port 1 stands for a server that refuses the connection.
        store(c.token, c.reply ? service.base_url() + "//" : "http://127.0.0.1:1");
        // The log file and the shell's record carry over from case to case, so only what follows
        // these counts is compared. With 1 line before the call, the comparison starts at index 1.
        const auto log_before = testing::log_messages(m_home.path()).size();
        const auto calls_before = m_shell.calls().size();

        auto result = call("logout", json::Json::object());
        ASSERT_TRUE(result.has_value()) << result.error().to_string();
        // A 500 or a refused connection still resolves to null: the local sign-out counts as done,
        // and the failure shows only in the log.
        EXPECT_TRUE(result.value().is_null());
        EXPECT_EQ(settings::load_config_or_default().auth_token, "");
        const auto calls = m_shell.calls();
        EXPECT_EQ(std::vector<std::string>(
                      calls.begin() + static_cast<std::ptrdiff_t>(calls_before), calls.end()),
                  std::vector<std::string>{"hide overlay"});
        const auto log = testing::log_messages(m_home.path());
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(log_before),
                                           log.end()),
                  c.log);
        const auto requests = service.requests();
        // The token is a plain char pointer, so string_view is needed to compare its contents. Two
        // blanks count as no token, and no request is made although a reply is scripted.
        if (std::string_view(c.token) == "  ") {
            EXPECT_TRUE(requests.empty()) << "nothing to revoke";
        } else if (c.reply) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_TRUE(requests[0].starts_with("POST /auth/logout HTTP/1.1\r\n")) << requests[0];
            EXPECT_NE(requests[0].find("\r\nAuthorization: Bearer tok-1\r\n"), std::string::npos);
            EXPECT_TRUE(requests[0].ends_with("\r\n\r\n")) << "no body";
        }
    }
}

}  // namespace
}  // namespace quillet::app
