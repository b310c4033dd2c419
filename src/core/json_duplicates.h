#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

// Lenient parsing that still remembers keys named twice. A page's bridge message is read
// whole, but only the argument holding a repeated key is ambiguous; the command that gets
// it refuses it with the same text the settings reader gives.
namespace quillet::json {

struct DuplicateKey {
    // Member names from the top value down to the object that names `key` twice; array
    // levels add nothing.
    std::vector<std::string> path;
    std::string key;

    friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};

struct NotedParse {
    Json value;  // the last of a repeated key's values, as nlohmann keeps it
    std::vector<DuplicateKey> duplicates;
};

// Parses like json::parse (only syntax errors fail) and lists every repeated key.
[[nodiscard]] ErrorOr<NotedParse> parse_noting_duplicates(std::string_view text);

// "duplicate field `key`", the settings reader's text.
[[nodiscard]] Error duplicate_key_error(std::string_view key);

}  // namespace quillet::json
