#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace quillet::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses one JSON value; rejects invalid UTF-8, anything but white space after the
// value, and an object that names the same key twice (at any depth).
[[nodiscard]] ErrorOr<Json> parse_strict(std::string_view text);

// Parses without the duplicate-key check (for peers' replies); never throws.
[[nodiscard]] ErrorOr<Json> parse(std::string_view text);

// Type-checked readers: an error names the member and what was expected.
[[nodiscard]] ErrorOr<std::string> as_string(const Json& value, std::string_view what);
[[nodiscard]] ErrorOr<bool> as_bool(const Json& value, std::string_view what);
// An integral JSON number within [minimum, maximum]; 1.0 is not an integer.
[[nodiscard]] ErrorOr<std::int64_t> as_integer(const Json& value, std::string_view what,
                                               std::int64_t minimum, std::int64_t maximum);

// Compact text of a value; invalid UTF-8 in texts is an error, not an exception.
[[nodiscard]] ErrorOr<std::string> dump_compact(const Json& value);
[[nodiscard]] ErrorOr<std::string> dump_compact(const OrderedJson& value);

// Compact text of a value with invalid UTF-8 in texts replaced by U+FFFD; never throws.
// For text that must go out whatever it holds: request bodies, replies, messages.
[[nodiscard]] std::string dump_replacing(const Json& value);
[[nodiscard]] std::string dump_replacing(const OrderedJson& value);

// The deepest nesting of arrays and objects accepted from outside: printing, copying and
// comparing a value recurse once per level, so deeper input would overflow the stack.
inline constexpr std::size_t MAX_NESTING_DEPTH = 512;

// The nesting depth of JSON text, counted without parsing it (brackets inside strings are
// not nesting); for refusing a body before it is parsed.
[[nodiscard]] std::size_t nesting_depth(std::string_view text);

// Whether a parsed value nests deeper than `limit` levels (a scalar is 0, `[]` is 1); walked
// without recursion.
[[nodiscard]] bool nested_deeper_than(const Json& value, std::size_t limit = MAX_NESTING_DEPTH);

// An nlohmann exception's text without its "[json.exception.parse_error.101] " tag.
[[nodiscard]] std::string without_exception_tag(std::string_view what);

// "string", "number", ... for messages.
[[nodiscard]] std::string_view type_name(const Json& value);

}  // namespace quillet::json
