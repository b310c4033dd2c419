#pragma once

#include <string>
#include <string_view>

namespace quillet::account {

// The page the browser shows once it has brought the sign-in back: what to do next, with
// the hotkey drawn as keycaps (`hotkey_html` is already HTML).
[[nodiscard]] std::string sign_in_page_html(std::string_view hotkey_html);

// The page as the whole HTTP reply to the callback request.
[[nodiscard]] std::string sign_in_reply(std::string_view page_html);

}  // namespace quillet::account
