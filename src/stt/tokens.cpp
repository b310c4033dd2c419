#include "stt/tokens.h"

namespace quillet::stt {

namespace {

// Only a number written without fraction or exponent that fits in 64 bits counts: the
// server's times are integers, so 1500.0 or -3 mean the time is not known.
std::optional<std::uint64_t> read_time(const json::Json& token, const char* key) {
    auto member = token.find(key);
    if (member == token.end())
        return std::nullopt;
    if (member->is_number_unsigned())
        return member->get<std::uint64_t>();
    // "-0" arrives as a signed zero; it is not negative.
    if (member->is_number_integer() && member->get<std::int64_t>() == 0)
        return 0;
    return std::nullopt;
}

bool is_marker(const std::string& text) {
    return text == "<end>" || text == "<fin>";
}

}  // namespace

std::optional<ParsedTokens> parse_tokens(const json::Json& tokens) {
    if (!tokens.is_array())
        return std::nullopt;
    ParsedTokens parsed;
    for (const auto& element : tokens) {
        if (!element.is_object())
            continue;
        auto text = element.find("text");
        if (text == element.end() || !text->is_string())
            continue;
        SttToken token;
        token.text = text->get<std::string>();
        if (is_marker(token.text))
            continue;
        auto is_final = element.find("is_final");
        token.is_final =
            is_final != element.end() && is_final->is_boolean() && is_final->get<bool>();
        token.start_ms = read_time(element, "start_ms");
        token.end_ms = read_time(element, "end_ms");
        (token.is_final ? parsed.finals : parsed.interims).push_back(std::move(token));
    }
    return parsed;
}

}  // namespace quillet::stt
