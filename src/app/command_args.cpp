/*
 * Reads single arguments from a command's JSON object. Each public reader looks the member up
 * first, and TRY returns a lookup error straight to the caller before any conversion.
 */
#include "app/command_args.h"

namespace quillet::app {

// The pointer leads into the JSON that the class holds by reference, so it is valid only while
// that object lives.
ErrorOr<const json::Json*> CommandArgs::member(std::string_view name) const {
    if (!m_object.is_object())
        return Error("arguments must be an object");
    auto found = m_object.find(std::string(name));
    if (found == m_object.end())
        return Error("missing required key `" + std::string(name) + "`");
    return &*found;
}

ErrorOr<std::string> CommandArgs::string(std::string_view name) const {
    const auto* found = TRY(member(name));
    return json::as_string(*found, name);
}

ErrorOr<bool> CommandArgs::boolean(std::string_view name) const {
    const auto* found = TRY(member(name));
    return json::as_bool(*found, name);
}

ErrorOr<std::int64_t> CommandArgs::integer(std::string_view name, std::int64_t minimum, std::int64_t maximum) const {
    const auto* found = TRY(member(name));
    return json::as_integer(*found, name, minimum, maximum);
}

// Hands out a copy, which may outlive the arguments.
ErrorOr<json::Json> CommandArgs::value(std::string_view name) const {
    const auto* found = TRY(member(name));
    return *found;
}

}  // namespace quillet::app
