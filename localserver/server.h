#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "routes.h"

namespace quillet::localserver {

struct ServerOptions {
    std::uint16_t port = 0;  // 0: a free port
    ServiceOptions service;
    std::size_t recognizers = 4;  // sessions recognised at once; more are refused
    std::size_t threads = 2;
};

// The stand-in on 127.0.0.1: HTTP operations and the "/stt" WebSocket on one port.
class Server {
  public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    // Serves until stop() or SIGINT/SIGTERM.
    void run();
    void stop();

    // What the server's tasks share (defined with them).
    struct State;

  private:
    std::unique_ptr<State> m_state;
};

}  // namespace quillet::localserver
