#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace quillet::net {

enum class WebSocketScheme { Plain, Secure };

// A "ws://" or "wss://" address taken apart for the connection and its handshake.
struct WebSocketAddress {
    WebSocketScheme scheme = WebSocketScheme::Plain;
    std::string host;         // without the brackets of an IPv6 literal
    std::string port;         // the given port, or 80 / 443
    std::string host_header;  // what the Host header carries: host, plus ":port" when given
    std::string target;       // path and query, at least "/"

    bool operator==(const WebSocketAddress&) const = default;
};

// Reads a WebSocket address. User information, fragments, empty hosts, bad ports and any
// control character or space (which could end the request line early) are refused. The
// error never repeats the address: it may carry a token.
[[nodiscard]] ErrorOr<WebSocketAddress> parse_websocket_url(std::string_view url);

}  // namespace quillet::net
