/*
 * Converts between JSON text and values, returning the library's exceptions from parsing and
 * compact dumping as errors without their tag. Strict parsing listens to the parser's events to
 * catch repeated keys, while plain parsing lets the last value win. The typed readers test the
 * stored kind before extracting, so a mismatch becomes a message naming the kind found. Of the two
 * depth checks, one scans raw text and the other walks a finished value.
 */
#include "core/json.h"

#include "core/json_duplicates.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace quillet::json {

// Users need only the library's text, not its exception's identifier.
std::string without_exception_tag(std::string_view what) {
    // Only a leading bracket counts as a tag: "[x] bad" becomes "bad", while "[x" has no "] " and
    // stays whole.
    if (!what.empty() && what.front() == '[') {
        auto close = what.find("] ");
        if (close != std::string_view::npos)
            what.remove_prefix(close + 2);
    }
    return std::string(what);
}

std::string dump_replacing(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_replacing(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

ErrorOr<Json> parse_strict(std::string_view text) {
    // Holds one key set for each open object. Arrays push nothing, so the back is still the
    // innermost object's set, and sibling objects may reuse a name.
    std::vector<std::set<std::string>> keys_by_depth;
    std::optional<std::string> duplicate;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                keys_by_depth.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!keys_by_depth.empty())
                    keys_by_depth.pop_back();
                break;
            case Json::parse_event_t::key:
                // Only the first repeat is remembered and parsing goes on, so a syntax error later
                // in the text is reported in preference to the duplicate.
                if (!keys_by_depth.empty() &&
                    !keys_by_depth.back().insert(parsed.get<std::string>()).second && !duplicate)
                    duplicate = parsed.get<std::string>();
                break;
            default:
                break;
        }
        // Returning false would make the parser drop the element.
        return true;
    };
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::exception& e) {
        return Error(without_exception_tag(e.what()));
    }
    if (duplicate)
        return duplicate_key_error(*duplicate);
    return value;
}

ErrorOr<Json> parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return Error(without_exception_tag(e.what()));
    }
}

std::string_view type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::object:
            return "object";
        case Json::value_t::array:
            return "array";
        case Json::value_t::string:
            return "string";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer";
        case Json::value_t::number_float:
            return "floating-point number";
        default:
            return "value";
    }
}

namespace {
Error type_error(const Json& value, std::string_view what, std::string_view expected) {
    return Error("invalid type for `" + std::string(what) + "`: " + std::string(type_name(value)) +
                 ", expected " + std::string(expected));
}
}  // namespace

ErrorOr<std::string> as_string(const Json& value, std::string_view what) {
    if (!value.is_string())
        return type_error(value, what, "a string");
    return value.get<std::string>();
}

ErrorOr<bool> as_bool(const Json& value, std::string_view what) {
    if (!value.is_boolean())
        return type_error(value, what, "a boolean");
    return value.get<bool>();
}

ErrorOr<std::int64_t> as_integer(const Json& value, std::string_view what, std::int64_t minimum,
                                 std::int64_t maximum) {
    const std::string range = std::to_string(minimum) + ".." + std::to_string(maximum);
    // Parsed non-negative numbers are stored unsigned, and is_number_integer() is true for them
    // too, so this test must come first: 2^63 read as signed would turn negative. A minimum of -5
    // is not compared, since its cast to unsigned would be huge and refuse ordinary numbers.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(maximum) ||
            (minimum > 0 && number < static_cast<std::uint64_t>(minimum)))
            return Error("invalid value for `" + std::string(what) +
                         "`: " + std::to_string(number) + ", expected an integer in " + range);
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < minimum || number > maximum)
            return Error("invalid value for `" + std::string(what) +
                         "`: " + std::to_string(number) + ", expected an integer in " + range);
        return number;
    }
    return type_error(value, what, "an integer in " + range);
}

ErrorOr<std::string> dump_compact(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::exception& e) {
        return Error(without_exception_tag(e.what()));
    }
}

ErrorOr<std::string> dump_compact(const OrderedJson& value) {
    try {
        return value.dump();
    } catch (const OrderedJson::exception& e) {
        return Error(without_exception_tag(e.what()));
    }
}

// Makes one pass, with two flags tracking strings and escapes. For {"a]":[1]} the bracket in the
// key is skipped, depth goes 1, 2, 1, 0 and the result is 2. An unmatched closer at depth 0 is
// ignored, which keeps the unsigned count from wrapping.
std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

bool nested_deeper_than(const Json& value, std::size_t limit) {
    // Pairs each node with its level, the top value being 1. Scalars are skipped before the limit
    // test, so with limit 1 [5] passes and [[]] is too deep at level 2. The pointers stay valid
    // because the tree is not changed during the walk.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        if (depth > limit)
            return true;
        for (const auto& child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace quillet::json
