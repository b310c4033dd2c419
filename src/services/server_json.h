#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace quillet::services {

// A server's reply read as JSON, members kept in the order the server sent them. A reply
// nested deeper than printing it could follow is refused, as is anything that is not JSON.
[[nodiscard]] ErrorOr<json::OrderedJson> parse_reply(std::string_view body);

}  // namespace quillet::services
