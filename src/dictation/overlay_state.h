#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "dictation/session_error_notice.h"

namespace quillet::dictation {

// What the indicator shows about the application being dictated into.
struct OverlayApp {
    std::string app_name;
    std::optional<std::string> app_icon;  // "data:image/png;base64,…"
    std::uint8_t opacity = 0;             // percent, at most 100
};

struct OverlayNotice {
    std::string text;
    NoticeAction action = NoticeAction::None;
};

[[nodiscard]] json::OrderedJson overlay_app_json(const OverlayApp& app);
[[nodiscard]] json::OrderedJson overlay_app_event(const std::string& name, const std::optional<std::string>& icon);
[[nodiscard]] json::OrderedJson overlay_notice_json(const OverlayNotice& notice);

// The level meter: jumps to each peak, falls by a fifth every round.
[[nodiscard]] float next_level(float previous, float peak);

}  // namespace quillet::dictation
