#pragma once

#include <string>
#include <string_view>

namespace quillet::settings {

// The address the readers hand out: trimmed (Unicode white space), and the default
// server's address when empty or on a host the service no longer uses.
[[nodiscard]] std::string normalize_server_url(std::string_view url);

}  // namespace quillet::settings
