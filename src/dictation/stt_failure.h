#pragma once

#include <cstdint>
#include <string_view>

#include "dictation/session_error_notice.h"

namespace quillet::dictation {

enum class SttFailureClass : std::uint8_t {
    AuthExpired,  // the server no longer accepts the token
    Blocked,      // the account is blocked
    Other,        // transient: retried
};

enum class AttemptConnection : std::uint8_t { NeverConnected, Connected };

// Classifies a session error by its whole text, lower-cased; the first match wins:
// "4001", "unauthorized", "revoked" → AuthExpired; "4004", "blocked" → Blocked.
[[nodiscard]] SttFailureClass classify_stt_failure(std::string_view error_text);

// The user's message for the error that ended a session.
[[nodiscard]] SessionErrorNotice final_error_notice(std::string_view error_text,
                                                    SttFailureClass failure,
                                                    AttemptConnection connection);

}  // namespace quillet::dictation
