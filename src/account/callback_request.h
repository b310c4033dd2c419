#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reading the browser's request on the sign-in callback connection; kept apart from the
// listener so it can be exercised without sockets.
namespace quillet::account {

// The target of a request whose first line asks for "/callback" with `state`; nothing for
// any other request, and for one whose first line is not complete.
[[nodiscard]] std::optional<std::string> callback_target(std::string_view request,
                                                         std::string_view state);

}  // namespace quillet::account
