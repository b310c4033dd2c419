#pragma once

#include <string>
#include <string_view>

namespace quillet::stt {

// The speech-to-text endpoint for a server address: trailing "/" removed, "https://" becomes
// "wss://" and "http://" becomes "ws://" (anything else stays), then "/stt?token=" and the
// token exactly as stored. The server accepts the token only in the query, so the result
// must never be logged.
[[nodiscard]] std::string stt_connection_url(std::string_view server_url,
                                             std::string_view auth_token);

}  // namespace quillet::stt
