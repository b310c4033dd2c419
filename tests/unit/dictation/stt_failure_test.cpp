/*
 * Checks how the text of a speech-to-text failure is sorted into a class and then turned into the
 * Korean notice and the action that goes with it. One test feeds raw texts to
 * classify_stt_failure. The other hands final_error_notice a text, a class and a connection state,
 * and compares both parts of the result. That second table spells out the class by hand, so the
 * two functions are tested apart and a change in one does not disturb the rows of the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dictation/stt_failure.h"

namespace quillet::dictation {
namespace {

// The one message here that sends the user to the settings, which is why its rows alone expect
// NoticeAction::OpenSettings.
constexpr std::string_view LOGIN_EXPIRED = "로그인이 만료됐어요. 설정에서 다시 로그인해 주세요.";
constexpr std::string_view BLOCKED =
    "이용이 정지된 계정이에요. support@quillet.app으로 문의해 주세요.";
// Expected with and without a connection: code=1011 on a connected attempt and the upstream error
// on one that never connected both lead here.
constexpr std::string_view SERVER_PROBLEM =
    "잠시 음성 인식 서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요.";
constexpr std::string_view DROPPED = "연결이 끊겼어요. 잠시 후 다시 눌러 시작해 주세요.";
// For attempts that never connected and whose text points at the connection: "failed to connect",
// "NETWORK" or "Timed Out", in whatever case.
constexpr std::string_view NO_NETWORK =
    "서버에 연결하지 못했어요. 인터넷 연결을 확인하고 다시 시도해 주세요.";
// The fallback: never connected, and nothing in the text matches an earlier rule, as with "STT
// error_code: 5".
constexpr std::string_view NOT_STARTED =
    "받아쓰기를 시작하지 못했어요. 잠시 후 다시 시도해 주세요.";

TEST(SttFailure, ClassifiesByTheFirstMatchingSubstring) {
    struct Case {
        std::string_view text;
        SttFailureClass expected;
    };
    // Case does not matter ("REVOKED", "Blocked"). 401 and 4001 mean an expired login, while 403
    // stays Other. The "authoritative" row guards against matching on a bare "auth", which would
    // turn a failed host lookup into a login problem.
    const Case cases[] = {
        {"STT websocket closed: code=4001 expired", SttFailureClass::AuthExpired},
        {"failed to connect to STT server: 401 Unauthorized", SttFailureClass::AuthExpired},
        {"STT error: token REVOKED", SttFailureClass::AuthExpired},
        {"STT error_code: 4001", SttFailureClass::AuthExpired},
        {"STT websocket closed: code=4004 ", SttFailureClass::Blocked},
        {"STT error: account Blocked", SttFailureClass::Blocked},
        // Authentication is checked before the block.
        {"STT error: blocked and revoked", SttFailureClass::AuthExpired},
        {"STT websocket closed: code=1011 internal", SttFailureClass::Other},
        {"failed to connect to STT server: 403 Forbidden", SttFailureClass::Other},
        {"failed to connect to STT server: Host not found (authoritative)", SttFailureClass::Other},
        {"STT websocket closed unexpectedly", SttFailureClass::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_stt_failure(c.text), c.expected) << c.text;
}

TEST(SttFailure, ChoosesTheMessageInTableOrder) {
    using enum AttemptConnection;
    struct Case {
        std::string_view text;
        SttFailureClass failure;
        AttemptConnection connection;
        std::string_view message;
        NoticeAction action;
    };
    // Rows follow the order of the rules: class first, then server trouble, then the connection,
    // then the words of the text. A 500 while connecting still gives NO_NETWORK, because the
    // attempt never connected and the text says "failed to connect".
    const Case cases[] = {
        {"STT websocket closed: code=4001 expired", SttFailureClass::AuthExpired, Connected,
         LOGIN_EXPIRED, NoticeAction::OpenSettings},
        {"failed to connect to STT server: 401 Unauthorized", SttFailureClass::AuthExpired,
         NeverConnected, LOGIN_EXPIRED, NoticeAction::OpenSettings},
        {"STT websocket closed: code=4004 ", SttFailureClass::Blocked, Connected, BLOCKED,
         NoticeAction::None},
        // Server-side problems win over a dropped connection.
        {"STT websocket closed: code=1011 ", SttFailureClass::Other, Connected, SERVER_PROBLEM,
         NoticeAction::None},
        {"STT error: Soniox upstream", SttFailureClass::Other, NeverConnected, SERVER_PROBLEM,
         NoticeAction::None},
        // A connected attempt's failure is a dropped connection, whatever its text.
        {"STT websocket receive error: Connection reset by peer", SttFailureClass::Other, Connected,
         DROPPED, NoticeAction::None},
        {"failed to send PCM audio: Broken pipe", SttFailureClass::Other, Connected, DROPPED,
         NoticeAction::None},
        {"failed to connect to STT server: Host not found (authoritative)", SttFailureClass::Other,
         NeverConnected, NO_NETWORK, NoticeAction::None},
        {"failed to connect to STT server: 500 Internal Server Error", SttFailureClass::Other,
         NeverConnected, NO_NETWORK, NoticeAction::None},
        {"something: NETWORK is down", SttFailureClass::Other, NeverConnected, NO_NETWORK,
         NoticeAction::None},
        {"operation Timed Out", SttFailureClass::Other, NeverConnected, NO_NETWORK,
         NoticeAction::None},
        {"STT error_code: 5", SttFailureClass::Other, NeverConnected, NOT_STARTED,
         NoticeAction::None},
    };
    for (const auto& c : cases) {
        const SessionErrorNotice notice = final_error_notice(c.text, c.failure, c.connection);
        EXPECT_EQ(notice.message, c.message) << c.text;
        EXPECT_EQ(notice.action, c.action) << c.text;
    }
}

}  // namespace
}  // namespace quillet::dictation
