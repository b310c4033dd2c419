#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::account {

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits.
[[nodiscard]] std::string percent_encode(std::string_view bytes);

// The value of the first parameter called `name` in the query of a request target (the
// part after the first "?", pieces split at "&", each at its first "="; a piece without "=" names
// nothing). Only "%20", "%2F" and "%3A" are decoded, in that order: that is all a redirect's code
// and error carry.
[[nodiscard]] std::optional<std::string> query_parameter(std::string_view target,
                                                         std::string_view name);

}  // namespace quillet::account
