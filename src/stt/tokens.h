#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace quillet::stt {

// One recognised piece of text; times are on the connection's audio clock.
struct SttToken {
    std::string text;
    bool is_final = false;
    std::optional<std::uint64_t> start_ms;
    std::optional<std::uint64_t> end_ms;

    bool operator==(const SttToken&) const = default;
};

struct ParsedTokens {
    std::vector<SttToken> finals;    // server order
    std::vector<SttToken> interims;  // server order

    [[nodiscard]] bool empty() const { return finals.empty() && interims.empty(); }
};

// Reads the "tokens" member of a server message. Nothing when it is not a list (the
// message's tokens are then ignored); otherwise every element that is not an object with
// a string "text" is skipped, as are the server's "<end>" and "<fin>" markers.
[[nodiscard]] std::optional<ParsedTokens> parse_tokens(const json::Json& tokens);

}  // namespace quillet::stt
