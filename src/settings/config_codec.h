#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "settings/config.h"

namespace quillet::settings {

// Reads a record from a JSON value: an object (keys in any order, each optional, unknown
// keys skipped) or the positional array form (missing trailing elements take defaults).
// Wrong types, an opacity outside 0..255, a context entry lacking a member and too many
// positional elements are errors. A missing `server_url` reads as "", which the store's
// normalisation turns into the default address. Duplicate keys cannot be represented in
// a Json value: reject them while parsing (json::parse_strict).
[[nodiscard]] ErrorOr<Config> decode_config(const json::Json& value);

// Strict parse (duplicates, trailing garbage, invalid UTF-8 rejected) then decode_config.
[[nodiscard]] ErrorOr<Config> parse_config_text(std::string_view text);

// The twelve keys in file order, as the pages receive the record.
[[nodiscard]] json::OrderedJson config_to_json(const Config& config);

// The file's text: two-space indentation, file key order, plain UTF-8, no final line
// break. Invalid UTF-8 in a text is an error.
[[nodiscard]] ErrorOr<std::string> encode_config(const Config& config);

}  // namespace quillet::settings
