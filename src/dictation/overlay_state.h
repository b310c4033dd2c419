#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "core/json.h"

namespace quillet::dictation {

// What the indicator shows about the application being dictated into.
struct OverlayApp {
    std::string app_name;
    std::optional<std::string> app_icon;  // "data:image/png;base64,…"
    std::uint8_t opacity = 0;             // percent, at most 100
};

struct OverlayNotice {
    std::string text;
    bool opens_settings = false;
};

// Replaced at each session start; never cleared, so a page loading between sessions shows
// the last application.
inline Guarded<std::optional<OverlayApp>> OVERLAY_APP;
// The latest notice until the page takes it.
inline Guarded<std::optional<OverlayNotice>> PENDING_NOTICE;

[[nodiscard]] json::OrderedJson overlay_app_json(const OverlayApp& app);
[[nodiscard]] json::OrderedJson overlay_app_event(const std::string& name, const std::optional<std::string>& icon);
[[nodiscard]] json::OrderedJson overlay_notice_json(const OverlayNotice& notice);

// The level meter: jumps to each peak, falls by a fifth every round.
[[nodiscard]] float next_level(float previous, float peak);

}  // namespace quillet::dictation
