/*
 * Builds the JSON that the indicator events carry and computes the meter's decay, all as functions
 * without shared state.
 */
#include "dictation/overlay_state.h"

#include <algorithm>

namespace quillet::dictation {

namespace {

json::OrderedJson optional_text(const std::optional<std::string>& text) {
    // An absent icon is sent as null, so the key is present either way.
    return text ? json::OrderedJson(*text) : json::OrderedJson(nullptr);
}

}  // namespace

json::OrderedJson overlay_app_json(const OverlayApp& app) {
    json::OrderedJson object;
    object["app_name"] = app.app_name;
    object["app_icon"] = optional_text(app.app_icon);
    object["opacity"] = app.opacity;
    return object;
}

json::OrderedJson overlay_app_event(const std::string& name, const std::optional<std::string>& icon) {
    json::OrderedJson object;
    object["app_name"] = name;
    object["app_icon"] = optional_text(icon);
    return object;
}

json::OrderedJson overlay_notice_json(const OverlayNotice& notice) {
    json::OrderedJson object;
    object["text"] = notice.text;
    object["action"] = notice.action == NoticeAction::OpenSettings ? "open_settings" : "";
    return object;
}

float next_level(float previous, float peak) {
    // From 0.5 with a peak of 0.1 the result is 0.4; with a peak of 0.9 it is 0.9.
    return std::max(peak, previous * 0.8f);
}

}  // namespace quillet::dictation
