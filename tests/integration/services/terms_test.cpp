// Terms from a PDF against scripted local peers: the request on the wire, how the reply is
// read, and the documents and settings that stop the job before any request.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "pdf_fixtures.h"
#include "service_fixture.h"
#include "services/pdf_text.h"
#include "services/term_extraction.h"

namespace quillet::services {
namespace {

using testing::LocalHttpPeer;
using testing::Transport;

// Drives term extraction in two ways: through the registered command, from a Base64 argument to a
// JSON answer, and by calling extract_pdf_text and request_terms directly where a test needs page
// counts, an exact document or an error's cause. A test that expects an answer scripts its peer
// and writes settings pointing at it before the call, then compares the recorded request with the
// expected bytes. The fixture keeps the settings text as last written and compares it after each
// test, so settings must be written through its own write_settings.
constexpr const char* TOKEN = "tok-7c1e-secret";

// The whole request is compared as one string, so header order, letter case and the absence of
// further headers are all pinned. Content-Length counts bytes, not characters: {"document":"문서"}
// is 15 bytes of JSON around 6 bytes of UTF-8, so 21.
std::string expected_request(const LocalHttpPeer& peer, const std::string& body) {
    return "POST /terms HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
           "\r\nAccept: */*\r\nAuthorization: Bearer " + TOKEN +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The `document` a request carried.
std::string sent_document(const std::string& request) {
    // The first blank line ends the headers, and the 4 steps over its "\r\n\r\n".
    const auto body = json::parse(request.substr(request.find("\r\n\r\n") + 4));
    return body.is_error() ? "(not JSON)" : body.value().at("document").get<std::string>();
}

// Everything written to the process's stderr while it lives.
class CapturedStderr {
  public:
    // Works on the descriptor, so output from C libraries is caught as well as the test's own. The
    // flush comes before the switch; otherwise text buffered earlier would land in the capture.
    CapturedStderr() : m_file(std::tmpfile()), m_saved(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    // Restoring here covers a test that leaves early on a failed ASSERT; after text() it does
    // nothing.
    ~CapturedStderr() {
        restore();
        std::fclose(m_file);
    }
    // Ends the capture: anything written to stderr afterwards goes to the original target.
    std::string text() {
        restore();
        std::string text;
        // The duplicated descriptor shares its file offset with m_file, so the writes have left it
        // at the end.
        std::rewind(m_file);
        for (int c; (c = std::fgetc(m_file)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

  private:
    void restore() {
        if (m_saved < 0)
            return;
        // Buffered text must go out while the descriptor still points at the temporary file, or
        // the capture would miss it.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        // Marks the work as done, so that a second call cannot close a descriptor number that has
        // since been reused.
        m_saved = -1;
    }
    std::FILE* m_file;
    int m_saved;
};

class TermsFromPdf : public testing::ServiceFixture {
  protected:
    // The job keeps nothing: no log line, no change to the settings.
    void TearDown() override {
        // A log file that was never created also reads as empty text.
        EXPECT_EQ(app_log(), "");
        EXPECT_EQ(settings_text(), m_settings_written);
    }
    // Hides the base version in order to take the snapshot TearDown compares with. A test that
    // writes no settings keeps an empty snapshot, which then demands that no settings file has
    // appeared.
    void write_settings(const std::string& server_url, const std::string& token) {
        ServiceFixture::write_settings(server_url, token);
        m_settings_written = settings_text();
    }
    std::string settings_text() const {
        std::ifstream in(m_home.path() / ".config" / "quillet" / "config.json");
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    ErrorOr<json::OrderedJson> extract(const std::string& pdf) {
        return call("extract_terms_from_pdf", {{"base64Data", testing::encode_base64(pdf)}});
    }
    static std::string small_pdf() { return testing::make_pdf({{"퀼렛 용어 문서", "Quillet"}}); }

    std::string m_settings_written;
};

class TermsOverTransport : public TermsFromPdf, public ::testing::WithParamInterface<Transport> {};

TEST_P(TermsOverTransport, SendsThePagesTextWithTheBearerTokenAndReturnsTheTerms) {
    auto peer = make_peer(GetParam());
    peer->script(LocalHttpPeer::reply(200, "OK", R"({"terms":["퀼렛","받아쓰기","STT"]})"));
    // The extra slash checks how the address is joined: the request line must still be "POST
    // /terms", not "POST //terms".
    write_settings(peer->base_url() + "/", TOKEN);
    const std::string pdf = testing::make_pdf({
        {"안녕하세요, 퀼렛 받아쓰기입니다.", "Quillet dictation test 2024"},
        {"둘째 쪽 \"따옴표\" second page"},
    });

    auto terms = extract(pdf);
    ASSERT_FALSE(terms.is_error()) << terms.error().to_string();
    EXPECT_EQ(terms.value().dump(), R"(["퀼렛","받아쓰기","STT"])");
    ASSERT_EQ(peer->requests().size(), 1u);
    EXPECT_EQ(peer->requests()[0],
              expected_request(*peer, R"({"document":"안녕하세요, 퀼렛 받아쓰기입니다.\n)"
                                      R"(Quillet dictation test 2024\n)"
                                      R"(둘째 쪽 \"따옴표\" second page"})"));
}

INSTANTIATE_TEST_SUITE_P(Transports, TermsOverTransport,
                         ::testing::Values(Transport::Plain, Transport::Tls),
                         testing::transport_name);

TEST_F(TermsFromPdf, SendsExactlyTheFirstTwelveThousandCharacters) {
    LocalHttpPeer peer;
    peer.script(LocalHttpPeer::reply(200, "OK", R"({"terms":[]})"));
    std::string document;
    // The running number makes every sentence different, so a piece taken from the wrong place in
    // the document could not match. The loop overshoots 30000 by part of a sentence, which the
    // next statement trims.
    for (int i = 0; text::char_count(document) < 30000; ++i)
        document += "문서" + std::to_string(i) + "번째 문장입니다 ";
    document = std::string(first_chars(document, 30000));

    auto terms = request_terms(peer.base_url(), TOKEN, document);
    ASSERT_FALSE(terms.is_error()) << terms.error().to_string();
    // The limit is in characters. A Korean syllable takes three bytes, so a cut at 12000 bytes
    // would keep far less text.
    const std::string kept(first_chars(document, 12000));
    ASSERT_EQ(text::char_count(kept), 12000u);
    EXPECT_EQ(peer.requests().at(0), expected_request(peer, R"({"document":")" + kept + R"("})"));
}

TEST_F(TermsFromPdf, ALongDocumentIsReadOnlyAsFarAsTheServerWillLook) {
    // 300 pages of 10 lines of 50 characters: 12 000 characters are in the first 25 pages.
    const std::string line = "가나다라마바사아자차 카타파하거너 ABCDEFGHIJ abcdefghij 0123456789";
    ASSERT_EQ(text::char_count(line), 50u);
    const std::string pdf =
        testing::make_pdf(std::vector<testing::PdfPage>(300, testing::PdfPage(10, line)));

    auto extracted = extract_pdf_text(pdf, MAX_TERM_DOCUMENT_CHARS);
    ASSERT_FALSE(extracted.is_error()) << extracted.error().to_string();
    EXPECT_EQ(extracted->page_count, 300);
    // With its newlines a page gives about 510 characters, so 12 000 are reached in the 24th page.
    // The bound leaves some slack yet stays far below 300.
    EXPECT_LE(extracted->pages_read, 30);
    // Reading may run past the limit; the exact cut is checked below, on the document that was
    // sent.
    EXPECT_GE(text::char_count(extracted->text), MAX_TERM_DOCUMENT_CHARS);

    LocalHttpPeer peer;
    peer.script(LocalHttpPeer::reply(200, "OK", R"({"terms":["ABCDEFGHIJ"]})"));
    write_settings(peer.base_url(), TOKEN);
    auto terms = extract(pdf);
    ASSERT_FALSE(terms.is_error()) << terms.error().to_string();
    EXPECT_EQ(terms.value().dump(), R"(["ABCDEFGHIJ"])");
    const std::string sent = sent_document(peer.requests().at(0));
    EXPECT_EQ(text::char_count(sent), 12000u);
    EXPECT_TRUE(sent.starts_with(line + "\n" + line + "\n")) << sent.substr(0, 200);
}

TEST_F(TermsFromPdf, TheReplyIsReadAsJsonBeforeItsStatus) {
    struct Case {
        const char* name;
        LocalHttpPeer::Reply reply;
        // The terms as JSON, or the error text.
        std::string outcome;
        bool is_error;
    };
    // A body that is not JSON gives the parsing error whatever the status, so the 500 with a page
    // never mentions 500. A JSON body with 422, 401 or 302 gives the status and the JSON, written
    // without the spaces around "expired". On success, entries that are not strings are dropped:
    // ["a",1,null,"b",["c"]] becomes ["a","b"].
    const Case cases[] = {
        {"mixed terms", LocalHttpPeer::reply(200, "OK", R"({"terms":["a",1,null,"b",["c"]]})"),
         R"(["a","b"])", false},
        {"empty object", LocalHttpPeer::reply(200, "OK", "{}"), "[]", false},
        {"not an object", LocalHttpPeer::reply(200, "OK", R"(["a"])"), "[]", false},
        {"terms not a list", LocalHttpPeer::reply(201, "Created", R"({"terms":"a"})"), "[]", false},
        {"500 with a page",
         LocalHttpPeer::reply(500, "Internal Server Error", "<html>oops</html>", "text/html"),
         "용어 추출 응답 파싱 실패", true},
        {"200 with a page", LocalHttpPeer::reply(200, "OK", "<html>", "text/html"),
         "용어 추출 응답 파싱 실패", true},
        {"body cut short",
         LocalHttpPeer::raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"terms\":"),
         "용어 추출 응답 파싱 실패", true},
        {"422 with JSON",
         LocalHttpPeer::reply(422, "Unprocessable Entity",
                              R"({"detail":"문서가 비어 있음","code":7})"),
         R"(용어 추출 서버 오류 422: {"detail":"문서가 비어 있음","code":7})", true},
        {"401 with a string", LocalHttpPeer::reply(401, "Unauthorized", R"( "expired" )"),
         R"(용어 추출 서버 오류 401: "expired")", true},
        {"302", LocalHttpPeer::reply(302, "Found", "{}"), "용어 추출 서버 오류 302: {}", true},
    };
    const std::string pdf = small_pdf();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer for each case keeps the request count below at one, and its address has to
        // be written to the settings again.
        LocalHttpPeer peer;
        peer.script(c.reply);
        write_settings(peer.base_url(), TOKEN);
        auto terms = extract(pdf);
        // Must stop the test on a mismatch, because the next line reads either the error or the
        // value according to c.is_error.
        ASSERT_EQ(terms.is_error(), c.is_error);
        EXPECT_EQ(c.is_error ? terms.error().message() : terms.value().dump(), c.outcome);
        // One request means no retry after a failure and no second request after the 302.
        EXPECT_EQ(peer.requests().size(), 1u);
    }
}

TEST_F(TermsFromPdf, ARequestThatCannotBeSentIsOneTextWithTheCauseKept) {
    // The three addresses fail for different reasons: a refused connection, a host name with a
    // space, and a scheme other than HTTP.
    for (const std::string& server_url :
         {closed_url(), std::string("http://bad host.invalid"), std::string("ftp://127.0.0.1:1")}) {
        SCOPED_TRACE(server_url);
        write_settings(server_url, TOKEN);
        auto terms = extract(small_pdf());
        ASSERT_TRUE(terms.is_error());
        EXPECT_EQ(terms.error().message(), "용어 추출 서버 요청 실패");

        // The command's message shows the outermost text only, so the cause is examined on a
        // direct call.
        auto direct = request_terms(server_url, TOKEN, "문서");
        ASSERT_TRUE(direct.is_error());
        ASSERT_NE(direct.error().cause(), nullptr);
        EXPECT_TRUE(direct.error().to_string().starts_with("용어 추출 서버 요청 실패: curl"))
            << direct.error().to_string();
        EXPECT_EQ(direct.error().to_string().find(TOKEN), std::string::npos);
    }
}

TEST_F(TermsFromPdf, SettingsWithoutASignInAreRefusedBeforeAnyRequest) {
    LocalHttpPeer peer;
    const std::string pdf = small_pdf();

    // Has to run before the first write_settings, while there is no settings file.
    auto no_file = extract(pdf);
    ASSERT_TRUE(no_file.is_error());
    EXPECT_EQ(no_file.error().message(),
              "설정 파일을 찾을 수 없습니다: " +
                  (m_home.path() / ".config" / "quillet" / "config.json").string());

    // A token made of blanks alone is refused as well.
    for (const char* token : {"", "  \t"}) {
        write_settings(peer.base_url(), token);
        auto refused = extract(pdf);
        ASSERT_TRUE(refused.is_error());
        EXPECT_EQ(refused.error().message(),
                  "서버 주소와 인증 토큰이 필요합니다 (설정창에서 Google 로그인)");
    }
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(TermsFromPdf, DocumentsThatCannotBeReadAreRefusedQuietlyBeforeAnyRequest) {
    LocalHttpPeer peer;
    // Complete settings leave the document as the only reason for a refusal.
    write_settings(peer.base_url(), TOKEN);
    struct Case {
        const char* name;
        json::Json args;
        std::string error;
    };
    // Positions in the Base64 errors count from zero: "JVBERi0x" fills 0 to 7, so the space after
    // it is at 8.
    const Case cases[] = {
        {"not Base64",
         {{"base64Data", "JVBERi0x LjQK"}},
         "base64 디코딩 실패: 잘못된 문자 (위치 8)"},
        {"URL-safe Base64", {{"base64Data", "-_8="}}, "base64 디코딩 실패: 잘못된 문자 (위치 0)"},
        {"not a PDF",
         {{"base64Data", testing::encode_base64("%PDF-1.7\nthis is no document at all\n")}},
         "PDF 파싱 실패: PDF 문서를 열 수 없어요"},
        {"plain text",
         {{"base64Data", testing::encode_base64("퀼렛 용어 목록")}},
         "PDF 파싱 실패: PDF 문서를 열 수 없어요"},
        {"empty", {{"base64Data", ""}}, "PDF 파싱 실패: PDF 문서를 열 수 없어요"},
        {"no pages",
         {{"base64Data",
           testing::encode_base64("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>"
                                  "endobj 2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj "
                                  "trailer<</Root 1 0 R>>\n%%EOF")}},
         "PDF 파싱 실패: 쪽이 없는 문서예요"},
        {"locked by a password",
         {{"base64Data", testing::encode_base64(testing::lock_pdf(small_pdf(), m_home.path()))}},
         "PDF 파싱 실패: 암호로 잠긴 문서예요"},
        {"argument missing", json::Json::object(),
         "invalid args for command `extract_terms_from_pdf`: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts after the table is built, so output from the command that locks the PDF is not
        // counted.
        CapturedStderr stderr_text;
        auto terms = call("extract_terms_from_pdf", c.args);
        ASSERT_TRUE(terms.is_error());
        // Only the beginning is compared, as the case with the missing argument leaves the rest of
        // its message open.
        EXPECT_TRUE(terms.error().message().starts_with(c.error)) << terms.error().message();
        EXPECT_EQ(stderr_text.text(), "");
    }
    EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace quillet::services
