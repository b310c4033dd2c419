#pragma once

#include <cstdint>
#include <string>

namespace quillet::dictation {

enum class NoticeAction : std::uint8_t { None, OpenSettings };

// The one message a failed dictation leaves for the user.
struct SessionErrorNotice {
    std::string message;
    NoticeAction action = NoticeAction::None;

    bool operator==(const SessionErrorNotice&) const = default;
};

}  // namespace quillet::dictation
