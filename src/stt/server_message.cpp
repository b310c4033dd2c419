/*
 * Parses one frame's text as JSON and sorts it into a result that the session's event handler acts
 * on. The error lookup runs first, and a hit returns before the tokens and finished members are
 * read. Nothing is kept between calls.
 */
#include "stt/server_message.h"

#include <string>
#include <utility>

namespace quillet::stt {

namespace {

std::string compact(const json::Json& value) {
    // Parsed text is valid UTF-8, so this cannot fail; the type name is a last resort.
    auto text = json::dump_compact(value);
    return text.has_value() ? text.release_value() : std::string(json::type_name(value));
}

// Tries three members in a fixed order and stops at the first that counts:
// {"error":"","error_code":4} falls through to "STT error_code: 4".
std::optional<Error> error_of(const json::Json& message) {
    if (auto error = message.find("error"); error != message.end()) {
        if (error->is_string() && !error->get_ref<const std::string&>().empty())
            return Error("STT error: " + error->get<std::string>());
        if (error->is_object())
            return Error("STT error: " + compact(*error));
    }
    if (auto error = message.find("error_message"); error != message.end()) {
        if (error->is_string() && !error->get_ref<const std::string&>().empty())
            return Error("STT error: " + error->get<std::string>());
    }
    if (auto code = message.find("error_code"); code != message.end() && !code->is_null()) {
        if (code->is_string() && !code->get_ref<const std::string&>().empty())
            return Error("STT error_code: " + code->get<std::string>());
        // Unlike an empty "error", an empty string here still counts, and shows as a pair of
        // quotes.
        return Error("STT error_code: " + compact(*code));
    }
    return std::nullopt;
}

}  // namespace

std::optional<ServerMessage> read_server_message(std::string_view text) {
    auto parsed = json::parse(text);
    if (parsed.is_error() || !parsed->is_object())
        return std::nullopt;
    json::Json& message = parsed.value();

    ServerMessage result;
    result.error = error_of(message);
    if (result.error)
        return result;
    // Moved, since the parsed document dies with this call. A null member still engages the
    // optional; parse_tokens turns it away.
    if (auto tokens = message.find("tokens"); tokens != message.end())
        result.tokens = std::move(*tokens);
    // The type is checked before get, so the text "true" leaves this false.
    if (auto finished = message.find("finished"); finished != message.end())
        result.finished = finished->is_boolean() && finished->get<bool>();
    return result;
}

}  // namespace quillet::stt
