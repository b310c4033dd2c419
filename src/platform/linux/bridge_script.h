#pragma once

#include <string>

namespace quillet::platform::linux_desktop {

// The page-side half of the bridge: installs `window.quillet` before any page script runs.
[[nodiscard]] const std::string& bridge_script();

// The function body a delivery runs in the page, with the message text as the argument `m`.
inline constexpr const char* BRIDGE_RECEIVE_BODY = "window.__quilletReceive(m);";

}  // namespace quillet::platform::linux_desktop
