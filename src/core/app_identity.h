#pragma once

#include <string_view>

// Everything about the application's identity that is compiled in, in one place.
namespace quillet::identity {

inline constexpr std::string_view PRODUCT_NAME = "Quillet";
inline constexpr std::string_view DISPLAY_NAME = "퀼렛";
inline constexpr std::string_view VERSION = "0.9.15";
inline constexpr std::string_view APPLICATION_ID = "app.quillet.Quillet";
// The program's own name: executable, folders under the runtime and state roots.
inline constexpr std::string_view EXECUTABLE_NAME = "quillet";

// The service's speech-to-text server; "https", no trailing slash.
inline constexpr std::string_view DEFAULT_SERVER_URL = "https://api.quillet.app";
// Hosts the server ran on in earlier releases; a saved address on them means the default now.
inline constexpr std::string_view RETIRED_SERVER_DOMAIN = "quillet-stt.hostpad.net";
inline constexpr std::string_view RETIRED_SERVER_DOMAIN_SUFFIX = ".appfleet.cloud";

// Only addresses under this prefix may be opened from the pages.
inline constexpr std::string_view WEB_SITE_BASE = "https://quillet.app/";
inline constexpr std::string_view SUPPORT_ADDRESS = "support@quillet.app";

}  // namespace quillet::identity
