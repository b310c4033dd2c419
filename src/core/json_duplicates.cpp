/*
 * Parses text while a stack of open objects and arrays records the keys seen at each level, so
 * that a repeat is listed with its path instead of failing the parse. The parser's callback drives
 * the stack, and the list is handed over only when the whole text has parsed.
 */
#include "core/json_duplicates.h"

#include <set>

namespace quillet::json {

namespace {

// One open object or array while parsing.
struct Level {
    bool is_object = false;
    std::set<std::string> keys;
    std::string last_key;
};

}  // namespace

Error duplicate_key_error(std::string_view key) {
    return Error("duplicate field `" + std::string(key) + "`");
}

ErrorOr<NotedParse> parse_noting_duplicates(std::string_view text) {
    std::vector<Level> levels;
    std::vector<DuplicateKey> duplicates;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                levels.push_back(Level{.is_object = true});
                break;
            case Json::parse_event_t::array_start:
                levels.push_back(Level{.is_object = false});
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!levels.empty())
                    levels.pop_back();
                break;
            case Json::parse_event_t::key: {
                if (levels.empty())
                    break;
                auto key = parsed.get<std::string>();
                if (!levels.back().keys.insert(key).second) {
                    DuplicateKey duplicate{.path = {}, .key = key};
                    // The innermost level is left out because it holds the repeat itself. For
                    // {"a":[{"b":1,"b":2}]} the outer object gives "a", the array gives nothing,
                    // and the result is path ["a"] with key "b".
                    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
                        if (levels[i].is_object)
                            duplicate.path.push_back(levels[i].last_key);
                    }
                    duplicates.push_back(std::move(duplicate));
                }
                // Comes after the repeat check because the move gives the key away; repeats found
                // deeper under this member use it as a path step.
                levels.back().last_key = std::move(key);
                break;
            }
            default:
                break;
        }
        return true;
    };
    NotedParse result;
    try {
        result.value = Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::exception& e) {
        // The same text as json::parse gives for the same input.
        auto plain = parse(text);
        if (plain.is_error())
            return plain.release_error();
        return Error(e.what());
    }
    result.duplicates = std::move(duplicates);
    return result;
}

}  // namespace quillet::json
