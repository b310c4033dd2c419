#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/channel.h"
#include "core/error.h"

// A WebSocket client connection. Every Beast template lives in websocket.cpp; this header
// stays light so that its users compile quickly.
namespace quillet::net {

enum class MessageKind : std::uint8_t { Text, Binary };

// One complete message from the peer (fragments joined).
struct WebSocketMessage {
    MessageKind kind = MessageKind::Text;
    std::string payload;
};

// The peer sent a close frame; code is 1005 when the frame carried none.
struct WebSocketClosed {
    std::uint16_t code = 1005;
    std::string reason;
};

// The stream ended without a close frame.
struct WebSocketEnded {};

// Reading failed; the error is the transport's text.
struct WebSocketReadFailed {
    Error error;
};

// What the connection's reader hands over: messages, then exactly one ending.
using WebSocketEvent =
    std::variant<WebSocketMessage, WebSocketClosed, WebSocketEnded, WebSocketReadFailed>;

struct ConnectOptions {
    // Limit for lookup, TCP, TLS and the upgrade together; none waits as long as the
    // transport does.
    std::optional<std::chrono::milliseconds> timeout;
};

namespace detail {
class WebSocketCore;
}

// One client connection. A single reader, started when the connection opens, pushes every
// message and finally the ending into `events()`; pings are answered by the WebSocket
// layer. Sends may be awaited from any executor: the connection keeps its own strand.
// Destroying the object drops the connection without a close frame.
class WebSocketConnection {
  public:
    // Opens "ws://" or "wss://" with the plain RFC 6455 handshake: no header, cookie or
    // subprotocol beyond what the handshake needs. "wss" verifies the certificate chain
    // against the default roots (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and the host
    // name. Errors carry the transport's text only; a refused upgrade reads like
    // "401 Unauthorized". The address itself never appears in an error.
    [[nodiscard]] static boost::asio::awaitable<ErrorOr<std::unique_ptr<WebSocketConnection>>>
    connect(std::string url, ConnectOptions options = {});

    ~WebSocketConnection();
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // Each completes once the frame is written; the data must stay alive until then.
    [[nodiscard]] boost::asio::awaitable<ErrorOr<void>> send_text(std::string_view text);
    [[nodiscard]] boost::asio::awaitable<ErrorOr<void>> send_binary(
        std::span<const std::uint8_t> bytes);
    // Sends a close frame (the peer's answer arrives as WebSocketClosed).
    [[nodiscard]] boost::asio::awaitable<ErrorOr<void>> close(std::uint16_t code,
                                                              std::string_view reason);

    [[nodiscard]] UnboundedReceiver<WebSocketEvent>& events() { return m_events; }

  private:
    WebSocketConnection(std::shared_ptr<detail::WebSocketCore> core,
                        UnboundedReceiver<WebSocketEvent> events);

    std::shared_ptr<detail::WebSocketCore> m_core;
    UnboundedReceiver<WebSocketEvent> m_events;
};

}  // namespace quillet::net
