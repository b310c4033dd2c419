#pragma once

#include <string>
#include <string_view>

namespace quillet::settings {

// The address the readers hand out: trimmed (Unicode white space), and the default
// server's address when empty or on a host the service no longer uses.
[[nodiscard]] std::string normalize_server_url(std::string_view url);

// The address with every trailing "/" removed: what the service's paths are appended to.
[[nodiscard]] constexpr std::string_view without_trailing_slashes(std::string_view url) {
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return url;
}

}  // namespace quillet::settings
