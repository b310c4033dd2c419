#include "services/server_json.h"

#include <algorithm>

namespace quillet::services {

namespace {

// Printing and converting a value recurse once per level.
constexpr int MAX_REPLY_DEPTH = 512;

}  // namespace

ErrorOr<json::OrderedJson> parse_reply(std::string_view body) {
    int deepest = 0;
    auto track_depth = [&deepest](int depth, json::OrderedJson::parse_event_t, json::OrderedJson&) {
        deepest = std::max(deepest, depth);
        return true;
    };
    json::OrderedJson reply;
    try {
        reply = json::OrderedJson::parse(body.begin(), body.end(), track_depth);
    } catch (const json::OrderedJson::exception& e) {
        return Error(json::without_exception_tag(e.what()));
    }
    if (deepest > MAX_REPLY_DEPTH)
        return Error("reply nested deeper than " + std::to_string(MAX_REPLY_DEPTH) + " levels");
    return reply;
}

}  // namespace quillet::services
