#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace quillet::stt {

// What one text frame from the recognition server asks of the session, its members taken
// in this order: an error ends the session before anything else is looked at.
struct ServerMessage {
    std::optional<Error> error;        // "STT error: …" or "STT error_code: …"
    std::optional<json::Json> tokens;  // the "tokens" member, whatever its type
    bool finished = false;             // "finished" holds true
};

// Nothing for text that is not JSON or JSON that is not an object: such frames change
// nothing. An empty "error" text, a null "error_code" and an "error" of another type are
// no errors.
[[nodiscard]] std::optional<ServerMessage> read_server_message(std::string_view text);

}  // namespace quillet::stt
