#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/json_duplicates.h"

// The messages between the pages' `window.quillet` and the native side. A page posts
// {id, command, args}; the native side answers {id, result} or {id, error} and delivers events
// as {event, payload}. Every text reaches a page as JSON passed as a value, never as script.
namespace quillet::platform::linux_desktop {

// The script message channel: window.webkit.messageHandlers.quillet.
inline constexpr std::string_view BRIDGE_CHANNEL = "quillet";

// Commands the shell answers itself; the handler never sees them.
inline constexpr std::string_view COMMAND_EMIT = "shell:emit";
inline constexpr std::string_view COMMAND_WINDOW_HIDE = "shell:window_hide";
inline constexpr std::string_view COMMAND_WINDOW_SET_SIZE = "shell:window_set_size";
// Commands the bridge forwards to the handler under these names.
inline constexpr std::string_view COMMAND_APP_VERSION = "app:version";
inline constexpr std::string_view COMMAND_PERMISSIONS_REQUEST = "permissions:request";

// Delivered only to the page of the window that moved; payload {x, y}, outer position.
inline constexpr std::string_view EVENT_WINDOW_MOVED = "quillet:window_moved";
// Event names the shell keeps for itself; pages cannot emit them.
inline constexpr std::string_view RESERVED_EVENT_PREFIX = "quillet:";

struct PageRequest {
    std::int64_t id = 0;
    std::string command;
    json::Json args;  // always an object
    std::vector<json::DuplicateKey> duplicates_in_args;  // paths relative to `args`
};

// The id of a posted message; nothing when it has none, and then it cannot be answered.
[[nodiscard]] std::optional<std::int64_t> page_request_id(const json::Json& message);

// The whole request, or why it cannot be run (missing command, args that are not an object).
// `duplicates` are the message's repeated keys; those inside `args` go with the request.
[[nodiscard]] ErrorOr<PageRequest> read_page_request(
    const json::Json& message, const std::vector<json::DuplicateKey>& duplicates = {});

// The answer to request `id`. A result that cannot be written as JSON becomes an error answer.
[[nodiscard]] std::string reply_message(std::int64_t id, const ErrorOr<json::OrderedJson>& outcome);

// An event for the pages; fails when the payload cannot be written as JSON (invalid UTF-8).
[[nodiscard]] ErrorOr<std::string> event_message(std::string_view event, const json::OrderedJson& payload);

}  // namespace quillet::platform::linux_desktop
