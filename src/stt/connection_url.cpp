/*
 * Turns a server address into the speech endpoint's WebSocket address, adding the token to the
 * query without escaping it.
 */
#include "stt/connection_url.h"
#include "settings/server_url.h"

namespace quillet::stt {

std::string stt_connection_url(std::string_view server_url, std::string_view auth_token) {
    server_url = settings::without_trailing_slashes(server_url);
    std::string url;
    if (server_url.starts_with("https://"))
        url = "wss://" + std::string(server_url.substr(8));
    else if (server_url.starts_with("http://"))
        url = "ws://" + std::string(server_url.substr(7));
    else
        url = std::string(server_url);
    url += "/stt?token=";
    url += auth_token;
    return url;
}

}  // namespace quillet::stt
