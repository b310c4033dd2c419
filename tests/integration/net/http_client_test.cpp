// The HTTP client against scripted local peers on 127.0.0.1, plain and TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "support/local_http_peer.h"
#include "support/scoped_env.h"

namespace quillet::net {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpPeer;

// Drives the HTTP client against a local peer and checks both sides: what the caller gets back and
// the raw requests the peer recorded. A test queues replies with script(), and the peer gives them
// out in that order, so requests must follow the order of the scripts. Failures come in two
// layers: an exchange that yields no reply is an error of send(), while a reply whose body fails
// keeps its status and carries the error in body. The TLS tests choose the trusted roots through
// SSL_CERT_FILE.
HttpResponse send_ok(const HttpRequest& request, std::chrono::milliseconds timeout = {}) {
    auto client = HttpClient::create(timeout);
    EXPECT_FALSE(client.is_error());
    auto response = client->send(request);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is only
    // recorded and the caller goes on with an empty response.
    if (response.is_error())
        ADD_FAILURE() << response.error().to_string();
    return response.is_error() ? HttpResponse{} : response.release_value();
}

TEST(HttpClient, PostSendsExactlyTheseBytes) {
    LocalHttpPeer peer;
    peer.script(LocalHttpPeer::reply(201, "Created", R"({"ok":true})"));
    HttpRequest request{HttpMethod::Post,
                        peer.base_url() + "/auth/google",
                        {{"Authorization", "Bearer secret", HeaderPrivacy::Sensitive},
                         {"Content-Type", "application/json"},
                         {"X-Empty", ""}},
                        R"({"a":"안녕"})"};
    const HttpResponse response = send_ok(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.reason, "Created");
    EXPECT_EQ(response.status_line(), "201 Created");
    ASSERT_FALSE(response.body.is_error());
    EXPECT_EQ(response.body.value(), R"({"ok":true})");
    EXPECT_TRUE(response.is_success());
    ASSERT_EQ(peer.requests().size(), 1u);
    // Content-Length counts UTF-8 bytes: six before the Korean text, two syllables of three bytes
    // each and two after it make 14. The empty header must arrive as its name and colon alone, and
    // marking a header Sensitive must not change what is sent.
    EXPECT_EQ(peer.requests()[0],
              "POST /auth/google HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                  "\r\nAccept: */*\r\nAuthorization: Bearer secret\r\nContent-Type: "
                  "application/json\r\nX-Empty:\r\nContent-Length: 14\r\n\r\n{\"a\":\"안녕\"}");
}

TEST(HttpClient, GetReportsStatusReasonAndHeaders) {
    LocalHttpPeer peer;
    peer.script(LocalHttpPeer::reply(401, "Unauthorized", "{\"detail\":\"expired\"}"));
    const HttpResponse response = send_ok({HttpMethod::Get, peer.base_url() + "/me", {}, {}});
    EXPECT_EQ(response.status_line(), "401 Unauthorized");
    EXPECT_FALSE(response.is_success());
    EXPECT_EQ(response.body.value(), "{\"detail\":\"expired\"}");
    bool saw_type = false;
    for (const auto& [name, value] : response.headers)
        saw_type |= name == "Content-Type" && value == "application/json";
    EXPECT_TRUE(saw_type);
    EXPECT_TRUE(peer.requests()[0].starts_with("GET /me HTTP/1.1\r\n"));
}

TEST(HttpClient, InterimRepliesRedirectsAndMissingReasons) {
    LocalHttpPeer peer;
    peer.script({"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"});
    peer.script({"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"});
    peer.script({"HTTP/1.1 204\r\n\r\n"});
    const HttpRequest request{HttpMethod::Get, peer.base_url() + "/", {}, {}};
    const HttpResponse interim = send_ok(request);
    // The peer sends the 100 and the 200 in one script; status, reason and body must come from the
    // final reply, with nothing kept from the interim one.
    EXPECT_EQ(interim.status_line(), "200 OK");
    EXPECT_EQ(interim.body.value(), "hi");
    // Redirects are not followed: the caller sees the 302.
    EXPECT_EQ(send_ok(request).status_line(), "302 Found");
    // With no reason given, status_line() must be the bare number, without a trailing space.
    EXPECT_EQ(send_ok(request).status_line(), "204");
    // One request for each call: a followed redirect would have added a request for /elsewhere and
    // used up the third script.
    EXPECT_EQ(peer.requests().size(), 3u);
}

TEST(HttpClient, NoResponseIsAnErrorOfItsOwn) {
    // Nothing listens on a port that was just released.
    std::string url;
    {
        LocalHttpPeer gone;
        url = gone.base_url() + "/me";
    }
    auto client = HttpClient::create();
    auto refused = client->send({HttpMethod::Get, url, {}, {}});
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error().message().starts_with("curl_easy_perform: "))
        << refused.error().message();

    // Only http and https.
    auto file = client->send({HttpMethod::Get, "file:///etc/passwd", {}, {}});
    ASSERT_TRUE(file.is_error());
    EXPECT_NE(file.error().message().find("curl_easy_perform"), std::string::npos);

    // A silent peer until the client's own time limit.
    LocalHttpPeer silent;
    silent.script({"", LocalHttpPeer::After::Hang});
    auto timed = HttpClient::create(300ms);
    auto timeout = timed->send({HttpMethod::Get, silent.base_url(), {}, {}});
    ASSERT_TRUE(timeout.is_error());
    // The first letter is left out so that both "Timed out" and "timed out" match.
    EXPECT_NE(timeout.error().message().find("imed out"), std::string::npos)
        << timeout.error().message();
}

TEST(HttpClient, BodyThatCannotBeReadIsReportedApartFromTheStatus) {
    LocalHttpPeer peer;
    // Cut short: ten bytes of a promised hundred.
    peer.script({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"});
    // Headers, then silence until the time limit.
    peer.script({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123", LocalHttpPeer::After::Hang});
    // Larger than the client accepts.
    peer.script(LocalHttpPeer::reply(200, "OK", std::string(5000, 'x')));
    const HttpRequest request{HttpMethod::Get, peer.base_url(), {}, {}};

    const HttpResponse truncated = send_ok(request);
    EXPECT_EQ(truncated.status, 200);
    ASSERT_TRUE(truncated.body.is_error());
    // Content-Length promises 100 bytes and 10 arrive, so 90 are outstanding. The status line was
    // already received, so send() itself still succeeds.
    EXPECT_NE(truncated.body.error().message().find("90 bytes remaining"), std::string::npos)
        << truncated.body.error().message();

    // The peer holds this connection open, so the call needs a time limit; the status arrives
    // before it runs out and only the body is lost.
    const HttpResponse stalled = send_ok(request, 300ms);
    EXPECT_EQ(stalled.status_line(), "200 OK");
    EXPECT_TRUE(stalled.body.is_error());

    auto client = HttpClient::create();
    client->set_max_body_size(4096);
    auto large = client->send(request);
    ASSERT_FALSE(large.is_error());
    ASSERT_TRUE(large->body.is_error());
    EXPECT_EQ(large->body.error().message(),
              "curl_easy_perform: reply body larger than 4096 bytes");
}

TEST(HttpClient, HeaderValuesCannotInjectHeadersAndSecretsStayHidden) {
    LocalHttpPeer peer;
    auto client = HttpClient::create();
    // Sent as it stands, this value would end its own line and start a second header, X-Evil.
    auto secret =
        client->send({HttpMethod::Get,
                      peer.base_url(),
                      {{"Authorization", "Bearer abc\r\nX-Evil: 1", HeaderPrivacy::Sensitive}},
                      {}});
    ASSERT_TRUE(secret.is_error());
    // The name is reported but the value is not, because the header is marked Sensitive. The
    // unmarked X-Note below is shown in full, its newline escaped so that the message stays on one
    // line.
    EXPECT_EQ(secret.error().to_string(), "invalid header value: Authorization (value hidden)");
    auto plain = client->send({HttpMethod::Get, peer.base_url(), {{"X-Note", "a\nb"}}, {}});
    ASSERT_TRUE(plain.is_error());
    EXPECT_EQ(plain.error().to_string(), "invalid header value: X-Note: a\\nb");
    auto name = client->send({HttpMethod::Get, peer.base_url(), {{"Bad Name", "x"}}, {}});
    ASSERT_TRUE(name.is_error());
    // All three requests are refused before anything is sent, so the peer, which has no script,
    // records nothing.
    EXPECT_TRUE(peer.requests().empty());
}

TEST(HttpClient, StopEndsAHangingExchange) {
    LocalHttpPeer peer;
    peer.script({"", LocalHttpPeer::After::Hang});
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    auto client = HttpClient::create();
    auto stopped =
        client->send({HttpMethod::Post, peer.base_url() + "/polish", {}, "{}"}, stop.get_token());
    // Joined before the first assertion: a fatal one returns at once, and destroying a thread that
    // is still joinable ends the program.
    stopper.join();
    ASSERT_TRUE(stopped.is_error());
    EXPECT_EQ(stopped.error().message(), "curl_easy_perform: request stopped");
}

class HttpsPeer : public ::testing::Test {
  protected:
    // Runs once for the suite, so both sets of certificates are made a single time and shared. The
    // folder comes first because they are made in it.
    static void SetUpTestSuite() {
        s_folder = new testing::TempFolder;
        s_trusted = new testing::TestCertificates(
            testing::TestCertificates::make(s_folder->path(), "trusted"));
        s_other = new testing::TestCertificates(
            testing::TestCertificates::make(s_folder->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete s_trusted;
        delete s_other;
        delete s_folder;
    }
    static inline testing::TempFolder* s_folder = nullptr;
    static inline testing::TestCertificates* s_trusted = nullptr;
    static inline testing::TestCertificates* s_other = nullptr;
    testing::ScopedEnv m_env;
};

TEST_F(HttpsPeer, TrustsTheRootsNamedBySslCertFile) {
    LocalHttpPeer peer(&s_trusted->server);
    peer.script(LocalHttpPeer::reply(200, "OK", "{}"));
    m_env.set("SSL_CERT_FILE", s_trusted->ca.string());
    const HttpResponse response = send_ok({HttpMethod::Get, peer.base_url() + "/me", {}, {}});
    EXPECT_EQ(response.status_line(), "200 OK");
    EXPECT_TRUE(peer.requests()[0].starts_with("GET /me HTTP/1.1\r\n"));
}

TEST_F(HttpsPeer, RefusesAPeerItCannotVerify) {
    LocalHttpPeer peer(&s_trusted->server);
    auto client = HttpClient::create();
    for (const char* roots : {"other", "system"}) {
        // Two ways to lack the right root: a file that names the other CA, and no file named at
        // all. The literal is wrapped in std::string because == on two char pointers compares
        // addresses.
        if (std::string(roots) == "other")
            m_env.set("SSL_CERT_FILE", s_other->ca.string());
        else
            m_env.unset("SSL_CERT_FILE");
        auto refused = client->send({HttpMethod::Get, peer.base_url(), {}, {}});
        ASSERT_TRUE(refused.is_error()) << roots;
        EXPECT_TRUE(refused.error().message().starts_with("curl_easy_perform: "))
            << refused.error().message();
    }
    // Verification fails during the TLS handshake, before the request would be sent, so neither
    // attempt reaches the peer as HTTP.
    EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace quillet::net
