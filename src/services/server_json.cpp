#include "services/server_json.h"

namespace quillet::services {

ErrorOr<json::OrderedJson> parse_reply(std::string_view body) {
    // Printing and converting a value recurse once per level: too deep a reply is refused
    // before it is parsed.
    if (json::nesting_depth(body) > json::MAX_NESTING_DEPTH)
        return Error("reply nested deeper than " + std::to_string(json::MAX_NESTING_DEPTH) +
                     " levels");
    try {
        return json::OrderedJson::parse(body.begin(), body.end());
    } catch (const json::OrderedJson::exception& e) {
        return Error(json::without_exception_tag(e.what()));
    }
}

}  // namespace quillet::services
