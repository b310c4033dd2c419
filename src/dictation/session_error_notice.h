#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.h"

namespace quillet::dictation {

enum class NoticeAction : std::uint8_t { None, OpenSettings };

// The one message a failed dictation leaves for the user.
struct SessionErrorNotice {
    std::string message;
    NoticeAction action = NoticeAction::None;

    bool operator==(const SessionErrorNotice&) const = default;
};

// Replaced by the speech-to-text supervisor before it stops the session; taken (exchanged
// for nothing) by the session task when it wakes up for the stop.
inline Guarded<std::optional<SessionErrorNotice>> SESSION_ERROR_NOTICE;

}  // namespace quillet::dictation
