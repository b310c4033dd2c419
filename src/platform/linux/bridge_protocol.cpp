/*
 * Turns page messages into checked requests, and command outcomes and events into JSON text for
 * the page. A posted message goes through read_page_request, which takes its id from
 * page_request_id and checks the command and args before handing over a PageRequest. The outcome
 * later goes back through reply_message under the same id. The functions share no state, so the id
 * is what ties an answer to its request.
 */
#include "platform/linux/bridge_protocol.h"

#include <utility>
#include <vector>

namespace quillet::platform::linux_desktop {

namespace {

// The page numbers its requests from 1; anything a JS number holds exactly is accepted.
constexpr std::int64_t MAX_REQUEST_ID = (std::int64_t{1} << 53) - 1;

std::string error_reply(std::int64_t id, const std::string& text) {
    json::Json message{{"id", id}, {"error", text}};
    // Replacing invalid UTF-8 keeps an error answer deliverable whatever its text holds.
    return json::dump_replacing(message);
}

}  // namespace

std::optional<std::int64_t> page_request_id(const json::Json& message) {
    if (!message.is_object())
        return std::nullopt;
    auto found = message.find("id");
    if (found == message.end())
        return std::nullopt;
    // An id that is refused here counts as a missing one. Its error text is dropped, since there
    // is no id to send it under.
    auto id = json::as_integer(*found, "id", 1, MAX_REQUEST_ID);
    if (id.is_error())
        return std::nullopt;
    return id.value();
}

ErrorOr<PageRequest> read_page_request(const json::Json& message,
                                       const std::vector<json::DuplicateKey>& duplicates) {
    // This also turns away a message that is not an object, so the field lookups below have an
    // object to search.
    auto id = page_request_id(message);
    if (!id)
        return Error("invalid bridge message: missing request id");
    auto command_field = message.find("command");
    if (command_field == message.end())
        return Error("invalid bridge message: missing `command`");
    auto command = TRY(json::as_string(*command_field, "command"));
    if (command.empty())
        return Error("invalid bridge message: empty `command`");

    // Missing args and null args both leave this empty object in place, which keeps
    // PageRequest::args an object in every case.
    json::Json args = json::Json::object();
    auto args_field = message.find("args");
    if (args_field != message.end() && !args_field->is_null()) {
        if (!args_field->is_object())
            return Error("invalid args for command " + command + ": expected an object, got " +
                         std::string(json::type_name(*args_field)));
        // Copying or printing a value recurses once per level: args nested deeper than any
        // page sends would overflow the stack of whatever handles them.
        if (json::nested_deeper_than(*args_field))
            return Error("invalid args for command " + command + ": nested deeper than " +
                         std::to_string(json::MAX_NESTING_DEPTH) + " levels");
        args = *args_field;
    }
    std::vector<json::DuplicateKey> duplicates_in_args;
    for (const auto& duplicate : duplicates) {
        if (duplicate.path.empty() || duplicate.path.front() != "args")
            continue;
        // The path loses its leading "args" to become relative: {"args", "a", "b"} turns into
        // {"a", "b"}, while a path starting with "id" was skipped above.
        json::DuplicateKey inside = duplicate;
        inside.path.erase(inside.path.begin());
        duplicates_in_args.push_back(std::move(inside));
    }
    return PageRequest{*id, std::move(command), std::move(args), std::move(duplicates_in_args)};
}

std::string reply_message(std::int64_t id, const ErrorOr<json::OrderedJson>& outcome) {
    if (outcome.is_error())
        return error_reply(id, outcome.error().message());
    auto text = json::dump_compact(json::OrderedJson{{"id", id}, {"result", outcome.value()}});
    // The fallback answer carries the same id, so the page's promise is rejected instead of
    // staying pending.
    if (text.is_error())
        return error_reply(id, "the command's result is not valid JSON: " + text.error().message());
    return text.release_value();
}

ErrorOr<std::string> event_message(std::string_view event, const json::OrderedJson& payload) {
    auto text = json::dump_compact(json::OrderedJson{{"event", event}, {"payload", payload}});
    // An event has no id and nobody waiting for it in the page, so the failure goes to the caller,
    // with the JSON error as its cause.
    if (text.is_error())
        return Error("cannot send event \"" + std::string(event) + "\"", text.release_error());
    return text.release_value();
}

}  // namespace quillet::platform::linux_desktop
