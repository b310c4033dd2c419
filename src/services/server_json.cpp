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
        // The library's own text, minus its "[json.exception.parse_error.101] " tag.
        std::string_view what = e.what();
        if (const auto tag_end = what.find("] "); what.starts_with('[') && tag_end != what.npos)
            what.remove_prefix(tag_end + 2);
        return Error(std::string(what));
    }
    if (deepest > MAX_REPLY_DEPTH)
        return Error("reply nested deeper than " + std::to_string(MAX_REPLY_DEPTH) + " levels");
    return reply;
}

std::string compact_json(const json::OrderedJson& value) {
    return value.dump(-1, ' ', false, json::OrderedJson::error_handler_t::replace);
}

}  // namespace quillet::services
