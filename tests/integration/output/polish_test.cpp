// Polish of a batch against scripted local peers: the request on the wire, the text that
// comes back to be typed, and the lines in app.log and polish.log.
#include <gtest/gtest.h>
#include <mutex>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "dictation/output_worker.h"
#include "logging/log.h"
#include "output/batch_text.h"
#include "output/polish.h"
#include "output/type_text.h"
#include "support/local_http_peer.h"
#include "support/recording_keyboard.h"
#include "support/scoped_env.h"

namespace quillet::output {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpPeer;

// TearDown searches both logs for this value after each test, so a test that sends requests should
// pass it through settings_for() or the check has nothing to find.
constexpr const char* TOKEN = "tok-3f9a-secret";
constexpr const char* PROMPT = "교정해 주세요";

// Gives each test its own home folder, so both logs start out missing and can be compared whole.
// Tests call text_for_batch() with settings_for() a scripted peer, then read back what the peer
// received and what log() finds.
class Polish : public ::testing::Test {
  protected:
    // XDG_STATE_HOME has to go: while set, it takes precedence over HOME for state files by
    // convention, and log() looks only under `.local/state` in the temporary home.
    void SetUp() override {
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_STATE_HOME");
    }

    // Runs even when a failed ASSERT cut the test body short. A log that was never written reads
    // as empty and passes.
    void TearDown() override {
        // The token never reaches a log.
        EXPECT_EQ(log("app.log").find(TOKEN), std::string::npos);
        EXPECT_EQ(log("polish.log").find(TOKEN), std::string::npos);
    }

    // A log's text with each line's time stamp taken out.
    std::string log(const char* name) const {
        // A missing file is no error here: nothing is read and the result is "". Comparing with ""
        // therefore means "nothing was logged", whether or not the file exists.
        std::ifstream in(m_home.path() / ".local" / "state" / "quillet" / name, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        // Matches only a bracketed UTC stamp in whole seconds, ending in Z. A stamp in another
        // form stays in the text and fails the exact comparisons.
        static const std::regex stamp(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] )");
        return std::regex_replace(content.str(), stamp, "[T] ");
    }

    PolishSettings settings_for(const std::string& server_url) const {
        return {server_url, TOKEN, PROMPT};
    }

    // The whole request byte for byte, header order included. Content-Length counts UTF-8 bytes,
    // not characters: the body in the first test has 43 characters, but its 11 Hangul syllables
    // take three bytes each, which makes 65.
    static std::string expected_request(const LocalHttpPeer& peer, const std::string& path,
                                        const std::string& body) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
               "\r\nAccept: */*\r\nAuthorization: Bearer " + TOKEN +
               "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    testing::TempFolder m_home;
    // Declared after m_home and so destroyed before it, while the folder still exists.
    testing::ScopedEnv m_env;
};

// Only the result is trimmed. The batch keeps its leading blank in the request and in polish.log,
// where the second blank after "IN :" is the batch's own. A success leaves app.log untouched.
TEST_F(Polish, SuccessSendsTheBatchAndTypesTheTrimmedResult) {
    LocalHttpPeer peer;
    peer.script(LocalHttpPeer::reply(200, "OK", R"({"text":" 안녕하세요. ","model":"m"})"));
    EXPECT_EQ(text_for_batch(" 안녕하세요", settings_for(peer.base_url())), "안녕하세요.");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0],
              expected_request(peer, "/polish",
                               R"({"system_prompt":"교정해 주세요","text":" 안녕하세요"})"));
    EXPECT_EQ(log("polish.log"), "[T] IN :  안녕하세요\nOUT: 안녕하세요.\n\n");
    EXPECT_EQ(log("app.log"), "");
}

TEST_F(Polish, EveryFailureTypesTheBatchAndIsLoggedTwice) {
    struct Case {
        std::string name;
        LocalHttpPeer::Reply reply;
        std::string message;
    };
    // Well-formed JSON, 100,000 arrays deep: the nesting itself must be refused as a parse
    // failure, where unbounded recursion could exhaust the stack.
    std::string deep(100'000, '[');
    deep += std::string(100'000, ']');
    // The body is parsed before the status is looked at: 502 with HTML and 401 with plain text
    // report a parse failure, while 500 and 401 with JSON report the status. The truncated reply
    // promises 40 bytes and sends 12, yet also counts as a parse failure, not a failed request.
    // The huge one is valid JSON with 9,437,184 letters, so its size is what gets refused.
    const std::vector<Case> cases = {
        {"status 500", LocalHttpPeer::reply(500, "Internal Server Error", R"({"error":"x"})"),
         R"(폴리시 서버 오류 500: {"error":"x"})"},
        {"html error page",
         LocalHttpPeer::reply(502, "Bad Gateway", "<html><body>502</body></html>", "text/html"),
         "폴리시 응답 파싱 실패"},
        {"html with 200", LocalHttpPeer::reply(200, "OK", "<!doctype html><p>hi", "text/html"),
         "폴리시 응답 파싱 실패"},
        {"no text member", LocalHttpPeer::reply(200, "OK", R"({"result":"..."})"),
         R"(응답에 text 없음: {"result":"..."})"},
        {"text not a string", LocalHttpPeer::reply(200, "OK", R"({"text":5})"),
         R"(응답에 text 없음: {"text":5})"},
        {"array", LocalHttpPeer::reply(200, "OK", R"(["text"])"), R"(응답에 text 없음: ["text"])"},
        {"bare string", LocalHttpPeer::reply(200, "OK", R"("안녕")"),
         R"(응답에 text 없음: "안녕")"},
        {"null", LocalHttpPeer::reply(200, "OK", "null"), "응답에 text 없음: null"},
        {"empty body", LocalHttpPeer::reply(200, "OK", ""), "폴리시 응답 파싱 실패"},
        {"trailing garbage", LocalHttpPeer::reply(200, "OK", R"({"text":"a"} x)"),
         "폴리시 응답 파싱 실패"},
        {"truncated",
         LocalHttpPeer::raw("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"text\":\"cut"),
         "폴리시 응답 파싱 실패"},
        {"huge",
         LocalHttpPeer::reply(200, "OK", "{\"text\":\"" + std::string(9u << 20, 'a') + "\"}"),
         "폴리시 응답 파싱 실패"},
        {"deeply nested", LocalHttpPeer::reply(200, "OK", deep), "폴리시 응답 파싱 실패"},
        {"not JSON with an error status",
         LocalHttpPeer::reply(401, "Unauthorized", "Unauthorized", "text/plain"),
         "폴리시 응답 파싱 실패"},
        {"error status with JSON",
         LocalHttpPeer::reply(401, "Unauthorized", R"({"detail":"토큰 만료"})"),
         R"(폴리시 서버 오류 401: {"detail":"토큰 만료"})"},
        {"closed without reply", LocalHttpPeer::raw(""), "폴리시 서버 요청 실패"},
    };
    // The cases share one home folder, so the logs grow from case to case and are compared once at
    // the end, order included.
    std::string expected_app, expected_polish;
    for (const auto& c : cases) {
        LocalHttpPeer peer;
        // One reply for each of the two calls below: polish_text() shows the error itself,
        // text_for_batch() the fallback to the batch.
        peer.script(c.reply);
        peer.script(c.reply);
        auto polished = polish_text(peer.base_url(), TOKEN, PROMPT, "배치 text");
        ASSERT_TRUE(polished.is_error()) << c.name;
        EXPECT_EQ(polished.error().message(), c.message) << c.name;

        // The batch comes back with its line feed and trailing blank intact, while the log shows
        // the line feed as a blank. Each case adds one entry per log although two requests were
        // made, so polish_text() alone logs nothing.
        EXPECT_EQ(text_for_batch("배치\ntext ", settings_for(peer.base_url())), "배치\ntext ")
            << c.name;
        expected_app += "[T] 서버 보정 실패: " + c.message + "\n";
        expected_polish += "[T] FAIL: " + c.message + "\nIN : 배치 text \n\n";
    }
    EXPECT_EQ(log("app.log"), expected_app);
    EXPECT_EQ(log("polish.log"), expected_polish);
}

TEST_F(Polish, NothingListening) {
    std::string url;
    {
        // Lives just long enough to yield an address; once the block ends, nothing listens there.
        LocalHttpPeer gone;
        url = gone.base_url();
    }
    EXPECT_EQ(text_for_batch("그대로", settings_for(url)), "그대로");
    EXPECT_EQ(log("app.log"), "[T] 서버 보정 실패: 폴리시 서버 요청 실패\n");
    EXPECT_EQ(log("polish.log"), "[T] FAIL: 폴리시 서버 요청 실패\nIN : 그대로\n\n");
}

TEST_F(Polish, BlankResultTypesNothingButIsLogged) {
    LocalHttpPeer peer;
    // The escapes stand in a raw string, so the JSON parser decodes them. U+3000, the ideographic
    // space, must be trimmed like an ASCII blank. An empty result is still a success: it does not
    // bring the batch back.
    peer.script(LocalHttpPeer::reply(200, "OK", R"({"text":" \n\u3000 "})"));
    EXPECT_EQ(text_for_batch("음", settings_for(peer.base_url())), "");
    EXPECT_EQ(log("polish.log"), "[T] IN : 음\nOUT: \n\n");
}

TEST_F(Polish, BlankBatchIsNeitherSentNorTypedNorLogged) {
    LocalHttpPeer peer;
    // No reply is scripted, because a blank batch must be dropped before a request is made.
    EXPECT_EQ(text_for_batch(" \t\n", settings_for(peer.base_url())), "");
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(log("polish.log"), "");
    // With polish off the same batch is typed as it is.
    EXPECT_EQ(text_for_batch(" \t\n", std::nullopt), " \t\n");
}

TEST_F(Polish, AddressWithTrailingSlashesAndAPath) {
    LocalHttpPeer peer;
    peer.script(LocalHttpPeer::reply(200, "OK", R"({"text":"ok"})"));
    // Trailing slashes are dropped before the path is appended: "/api//" gives "/api/polish", not
    // "/api///polish".
    EXPECT_EQ(text_for_batch("a", settings_for(peer.base_url() + "/api//")), "ok");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_TRUE(peer.requests()[0].starts_with("POST /api/polish HTTP/1.1\r\n"))
        << peer.requests()[0];
}

TEST_F(Polish, LineFeedsAreSentAndTypedButLoggedAsBlanks) {
    LocalHttpPeer peer;
    peer.script(LocalHttpPeer::reply(200, "OK", R"({"text":"첫 줄.\n둘째 줄."})"));
    EXPECT_EQ(text_for_batch("첫 줄\n둘째 줄", settings_for(peer.base_url())), "첫 줄.\n둘째 줄.");
    // In this raw string `\n` is a backslash and an n, the escaped form that JSON needs on the
    // wire.
    EXPECT_NE(peer.requests()[0].find(R"("text":"첫 줄\n둘째 줄")"), std::string::npos);
    EXPECT_EQ(log("polish.log"), "[T] IN : 첫 줄 둘째 줄\nOUT: 첫 줄. 둘째 줄.\n\n");
}

// Both results lose their outer blanks, and the leading blank of the second batch is not put back,
// so the sentences meet without a space.
TEST_F(Polish, TwoBatchesAreTypedBackToBack) {
    LocalHttpPeer peer;
    peer.script(LocalHttpPeer::reply(200, "OK", R"({"text":" 안녕. "})"));
    peer.script(LocalHttpPeer::reply(200, "OK", R"({"text":"반가워. "})"));
    testing::RecordingKeyboard keyboard;
    std::atomic<bool> fast_forward{true};
    for (const char* batch : {"안녕", " 반가워"}) {
        const std::string text = text_for_batch(batch, settings_for(peer.base_url()));
        std::mutex turn;
        ASSERT_FALSE(type_text(text, fast_forward, keyboard, turn).is_error());
    }
    EXPECT_EQ(keyboard.typed(), "안녕.반가워.");
}

TEST_F(Polish, StoppingAHangingRequestFallsBackToTheBatch) {
    LocalHttpPeer peer;
    peer.script({"", LocalHttpPeer::After::Hang});
    std::stop_source stop;
    // text_for_batch() blocks this thread, so the stop has to come from another one.
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    // EXPECT rather than ASSERT: returning early would destroy a thread not yet joined, which
    // terminates the program.
    EXPECT_EQ(text_for_batch("끝나지 않는 요청", settings_for(peer.base_url()), stop.get_token()),
              "끝나지 않는 요청");
    stopper.join();
    EXPECT_EQ(log("app.log"), "[T] 서버 보정 실패: 폴리시 서버 요청 실패\n");
}

// The session abandons its output worker at the end limit; the request it was waiting on must
// end too instead of holding a blocking thread on a silent server.
TEST_F(Polish, AbandoningTheOutputWorkerEndsItsHangingRequest) {
    LocalHttpPeer peer;
    peer.script({"", LocalHttpPeer::After::Hang});
    Runtime runtime(log_line);
    testing::RecordingKeyboard keyboard;
    auto fast_forward = std::make_shared<std::atomic<bool>>(true);
    auto [sender, receiver] = make_unbounded_channel<stt::TranscriptUpdate>();
    // The one update is queued before the sender is moved into a block that ends at once, so no
    // sender is left when the worker starts.
    sender.send({"멈춘 서버", ""});
    { auto closing = std::move(sender); }
    std::stop_source abandon;
    std::promise<void> ended;
    std::mutex turn;
    // The lambda captures nothing, because captures would die with the temporary lambda while the
    // coroutine is still suspended. Parameters are kept in the coroutine's frame; those taken by
    // reference name locals of this test, which must outlive it.
    runtime.spawn([](Runtime& rt, UnboundedReceiver<stt::TranscriptUpdate> transcripts,
                     std::shared_ptr<std::atomic<bool>> ff, PolishSettings polish,
                     testing::RecordingKeyboard& kb, std::mutex& typing_turn, std::stop_token stop,
                     std::promise<void>& done) -> boost::asio::awaitable<void> {
        co_await dictation::output_worker(rt, std::move(transcripts), std::move(ff),
                                          std::move(polish), kb, typing_turn, std::move(stop));
        done.set_value();
    }(runtime, std::move(receiver), fast_forward, settings_for(peer.base_url()), keyboard, turn,
                                               abandon.get_token(), ended));
    auto finished = ended.get_future();
    // Still running after 300 ms: without this check, a worker that ended by itself would also
    // pass the wait below.
    EXPECT_EQ(finished.wait_for(300ms), std::future_status::timeout)
        << "the request waits on the server";
    abandon.request_stop();
    ASSERT_EQ(finished.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(log("app.log"), "[T] 서버 보정 실패: 폴리시 서버 요청 실패\n");
    // keyboard, ended and turn are declared after runtime and so destroyed before it; shutting
    // down here happens while they still exist.
    runtime.shutdown();
}

// Makes the certificates once for the suite and shares them between its tests, while each test
// still gets its own home, logs and token check from Polish.
class PolishOverTls : public Polish {
  protected:
    static void SetUpTestSuite() {
        s_folder = new testing::TempFolder;
        s_trusted = new testing::TestCertificates(
            testing::TestCertificates::make(s_folder->path(), "trusted"));
    }
    static void TearDownTestSuite() {
        // Reverse order of creation, since the certificates were made inside the folder.
        delete s_trusted;
        delete s_folder;
    }
    static inline testing::TempFolder* s_folder = nullptr;
    static inline testing::TestCertificates* s_trusted = nullptr;
};

TEST_F(PolishOverTls, VerifiedPeer) {
    LocalHttpPeer peer(&s_trusted->server);
    peer.script(LocalHttpPeer::reply(200, "OK", R"({"text":"보안 연결."})"));
    // OpenSSL reads its trusted authorities from the file named here; with the test authority in
    // it, the peer's certificate verifies.
    m_env.set("SSL_CERT_FILE", s_trusted->ca.string());
    EXPECT_EQ(text_for_batch("보안 연결", settings_for(peer.base_url())), "보안 연결.");
    EXPECT_EQ(peer.requests()[0],
              expected_request(peer, "/polish",
                               R"({"system_prompt":"교정해 주세요","text":"보안 연결"})"));
}

// Same server certificate as above, but its authority is not among the trusted ones. The
// connection must fail before the request goes out, so the peer sees neither token nor text, and
// the log reads as for an unreachable server.
TEST_F(PolishOverTls, UnverifiedPeerGetsNothing) {
    LocalHttpPeer peer(&s_trusted->server);
    m_env.unset("SSL_CERT_FILE");
    EXPECT_EQ(text_for_batch("비밀", settings_for(peer.base_url())), "비밀");
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(log("app.log"), "[T] 서버 보정 실패: 폴리시 서버 요청 실패\n");
}

}  // namespace
}  // namespace quillet::output
