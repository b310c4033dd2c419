// Notices against scripted local peers: the `get_notices` command, its fallback to the last
// good document, and the background task started as the application starts it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/background_tasks.h"
#include "service_fixture.h"
#include "services/notice_schedule.h"
#include "services/notices.h"

namespace quillet::services {
namespace {

using testing::LocalHttpPeer;
using testing::Transport;

// Members in an order no sorted map would keep: the document must pass through unchanged.
constexpr const char* NOTICES =
    R"({"posts":[{"title":"점검 안내","id":2,"body":"토요일 02시"},{"title":"새 버전","id":1}],)"
    R"("total":2,"category":"notice"})";

// Each test points the settings at a scripted peer or a dead address, runs the command or the
// background task, and then looks at four places: the result, the kept document in
// m_context.notices, the events in m_shell and app.log.
class Notices : public testing::ServiceFixture {
  protected:
    // Waits until app.log holds `text`; the task logs once its fetch is done.
    bool wait_for_log(const std::string& text) const {
        // The test cannot know when the task finishes, so it reads the log again every 10 ms. The
        // 30 seconds are used up only when the text never comes, and the caller then prints the
        // log.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (app_log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

class NoticesOverTransport : public Notices, public ::testing::WithParamInterface<Transport> {};

TEST_P(NoticesOverTransport, ADocumentFetchedIsKeptAnnouncedAndReturnedUnchanged) {
    auto peer = make_peer(GetParam());
    peer->script(LocalHttpPeer::reply(200, "OK", NOTICES));
    // The extra slashes and the token are there to vanish: the request checked below has one slash
    // before "posts" and no Authorization header.
    write_settings(peer->base_url() + "//", "tok-never-sent");

    auto notices = call("get_notices");
    ASSERT_FALSE(notices.is_error()) << notices.error().to_string();
    // Comparing the dumped text also reveals a changed member order: sorted, "category" would come
    // before "posts".
    EXPECT_EQ(notices.value().dump(), NOTICES);
    ASSERT_TRUE(m_context.notices.latest().has_value());
    EXPECT_EQ(m_context.notices.latest()->dump(), NOTICES);
    ASSERT_EQ(m_shell.emitted().size(), 1u);
    EXPECT_EQ(m_shell.emitted()[0].event, "notices_update");
    EXPECT_EQ(m_shell.emitted()[0].payload.dump(), NOTICES);
    // No token: the notices are public.
    ASSERT_EQ(peer->requests().size(), 1u);
    EXPECT_EQ(peer->requests()[0],
              "GET /posts?category=notice&limit=20 HTTP/1.1\r\nHost: 127.0.0.1:" +
                  std::to_string(peer->port()) + "\r\nAccept: */*\r\n\r\n");
    // The command leaves no log line on success, unlike the background task, which logs the count.
    EXPECT_EQ(app_log(), "");
}

INSTANTIATE_TEST_SUITE_P(Transports, NoticesOverTransport,
                         ::testing::Values(Transport::Plain, Transport::Tls),
                         testing::transport_name);

TEST_F(Notices, ADocumentWithoutPostsIsStillPassedOnUnchanged) {
    LocalHttpPeer peer;
    const std::string document = R"({"message":"공지 없음","posts":null})";
    peer.script(LocalHttpPeer::reply(200, "OK", document));
    write_settings(peer.base_url(), "");

    auto notices = call("get_notices");
    ASSERT_FALSE(notices.is_error()) << notices.error().to_string();
    EXPECT_EQ(notices.value().dump(), document);
    EXPECT_EQ(m_context.notices.latest()->dump(), document);
    ASSERT_EQ(m_shell.emitted().size(), 1u);
    EXPECT_EQ(m_shell.emitted()[0].payload.dump(), document);
    // A null in place of the list counts as no posts, not as an error.
    EXPECT_EQ(count_posts(notices.value()), 0u);
}

TEST_F(Notices, WithoutAKeptDocumentAFailureIsLoggedAndRejected) {
    struct Case {
        const char* name;
        LocalHttpPeer::Reply reply;
        std::string error;
    };
    // With a 2xx status the body decides. The 204 has none and fails in parsing; the last reply
    // announces 40 bytes but sends 9, so the transfer fails, yet it is reported under the same
    // parsing prefix.
    const Case cases[] = {
        // The status decides before the body is looked at.
        {"404 with a page", LocalHttpPeer::reply(404, "Not Found", "<html>", "text/html"),
         "공지 요청 오류 404"},
        {"500 with JSON", LocalHttpPeer::reply(500, "Internal Server Error", R"({"posts":[]})"),
         "공지 요청 오류 500"},
        {"204", LocalHttpPeer::raw("HTTP/1.1 204 No Content\r\n\r\n"), "공지 응답 파싱 실패: "},
        {"not JSON", LocalHttpPeer::reply(200, "OK", "<html>", "text/html"),
         "공지 응답 파싱 실패: parse error"},
        {"body cut short",
         LocalHttpPeer::raw("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"posts\":"),
         "공지 응답 파싱 실패: curl_easy_perform: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpPeer peer;
        peer.script(c.reply);
        write_settings(peer.base_url(), "");
        // The log grows from case to case, so each one compares against its own starting point and
        // must add exactly one line.
        const std::string log_before = app_log();

        auto notices = call("get_notices");
        ASSERT_TRUE(notices.is_error());
        const std::string text = notices.error().message();
        // Only the beginning is compared, as the parser and curl word the rest of their errors
        // themselves.
        EXPECT_TRUE(text.starts_with(c.error)) << text;
        EXPECT_EQ(app_log(), log_before + "[T] 공지 확인 실패: " + text + "\n");
        EXPECT_EQ(peer.requests().size(), 1u);
    }
    // None of the failures may leave a document behind: a kept one would turn the next failure
    // into a success.
    EXPECT_FALSE(m_context.notices.latest().has_value());
    EXPECT_TRUE(m_shell.emitted().empty());
}

TEST_F(Notices, AServerThatCannotBeReachedFallsBackToTheKeptDocumentSilently) {
    // Nothing is kept yet, so the failure reaches the caller and the log. After the good fetch
    // below, the same failure returns the kept document and logs nothing.
    write_settings(closed_url(), "");
    auto unreachable = call("get_notices");
    ASSERT_TRUE(unreachable.is_error());
    EXPECT_TRUE(unreachable.error().message().starts_with("공지 요청 실패: curl_easy_perform: "))
        << unreachable.error().message();
    EXPECT_EQ(app_log(), "[T] 공지 확인 실패: " + unreachable.error().message() + "\n");

    {
        LocalHttpPeer peer;
        peer.script(LocalHttpPeer::reply(200, "OK", NOTICES));
        write_settings(peer.base_url(), "");
        ASSERT_FALSE(call("get_notices").is_error());
    }
    const std::string log_before = app_log();
    // The first address fails on connecting, the second is rejected as empty; both must fall back
    // alike.
    for (const std::string& server_url : {closed_url(), std::string("/")}) {
        SCOPED_TRACE(server_url);
        write_settings(server_url, "");
        auto kept = call("get_notices");
        ASSERT_FALSE(kept.is_error()) << kept.error().to_string();
        EXPECT_EQ(kept.value().dump(), NOTICES);
    }
    EXPECT_EQ(app_log(), log_before);
    EXPECT_EQ(m_shell.emitted().size(), 1u) << "only a fetch is announced";
}

TEST_F(Notices, AnAddressOfOnlySlashesIsEmpty) {
    // Nothing is left of either once blanks and slashes are taken off, so the error is about the
    // address and not about a connection.
    for (const char* server_url : {"/", " // "}) {
        SCOPED_TRACE(server_url);
        write_settings(server_url, "");
        auto notices = call("get_notices");
        ASSERT_TRUE(notices.is_error());
        EXPECT_EQ(notices.error().message(), "서버 주소가 비어 있어요");
    }
}

TEST_F(Notices, TheBackgroundTaskChecksAtStartAndLogsTheCount) {
    LocalHttpPeer peer;
    peer.script(LocalHttpPeer::reply(200, "OK", NOTICES));
    write_settings(peer.base_url(), "");
    // Set before the task starts, so that its first check comes without a wait.
    m_env.set(NOTICE_FIRST_DELAY_VARIABLE, "0");

    app::start_background_tasks(m_context);
    // The checks below rely on this line being logged last, after the document is kept and
    // announced.
    ASSERT_TRUE(wait_for_log("공지 확인: 2건")) << app_log();
    EXPECT_EQ(app_log(), "[T] 공지 확인: 2건\n");
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(m_context.notices.latest()->dump(), NOTICES);
    ASSERT_EQ(m_shell.emitted().size(), 1u);
    EXPECT_EQ(m_shell.emitted()[0].event, "notices_update");
}

TEST_F(Notices, TheBackgroundTaskLogsAFailure) {
    write_settings(closed_url(), "");
    m_env.set(NOTICE_FIRST_DELAY_VARIABLE, "0");

    // The task has no caller to hand an error to, so the log line is where the failure shows.
    app::start_background_tasks(m_context);
    ASSERT_TRUE(wait_for_log("공지 확인 실패: 공지 요청 실패: curl_easy_perform: ")) << app_log();
    EXPECT_FALSE(m_context.notices.latest().has_value());
    EXPECT_TRUE(m_shell.emitted().empty());
}

}  // namespace
}  // namespace quillet::services
