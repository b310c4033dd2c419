/*
 * Turns the error text of a session into a failure class and, for an error that ends it, into the
 * message the user reads. Both functions search a lower-cased copy of the text, so the search
 * words must stay lower case. The supervisor classifies first and hands the class back to
 * final_error_notice, which searches the text again only for Other.
 */
#include "dictation/stt_failure.h"

#include "core/text.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "core/app_identity.h"

namespace quillet::dictation {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [text](std::string_view needle) {
        return text.find(needle) != std::string_view::npos;
    });
}

}  // namespace

SttFailureClass classify_stt_failure(std::string_view error_text) {
    const std::string lower = text::ascii_lower(error_text);
    if (contains_any(lower, {"4001", "unauthorized", "revoked"}))
        return SttFailureClass::AuthExpired;
    if (contains_any(lower, {"4004", "blocked"}))
        return SttFailureClass::Blocked;
    return SttFailureClass::Other;
}

SessionErrorNotice final_error_notice(std::string_view error_text, SttFailureClass failure,
                                      AttemptConnection connection) {
    switch (failure) {
        case SttFailureClass::AuthExpired:
            return {"로그인이 만료됐어요. 설정에서 다시 로그인해 주세요.",
                    NoticeAction::OpenSettings};
        case SttFailureClass::Blocked:
            return {"이용이 정지된 계정이에요. " + std::string(identity::SUPPORT_ADDRESS) +
                        "으로 문의해 주세요.",
                    NoticeAction::None};
        // Other has no single message; the text and the connection state choose one below.
        case SttFailureClass::Other:
            break;
    }
    const std::string lower = text::ascii_lower(error_text);
    if (contains_any(lower, {"1011", "soniox"}))
        return {"잠시 음성 인식 서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요."};
    // Comes before the network words: after a successful connection, a text with "timeout" in it
    // reports a dropped stream, not an unreachable server.
    if (connection == AttemptConnection::Connected)
        return {"연결이 끊겼어요. 잠시 후 다시 눌러 시작해 주세요."};
    if (contains_any(lower, {"dns", "lookup", "resolve", "refused", "unreachable", "no route",
                             "timed out", "timeout", "network", "connect"}))
        return {"서버에 연결하지 못했어요. 인터넷 연결을 확인하고 다시 시도해 주세요."};
    return {"받아쓰기를 시작하지 못했어요. 잠시 후 다시 시도해 주세요."};
}

}  // namespace quillet::dictation
