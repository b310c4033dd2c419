#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "account/callback_request.h"
#include "core/error.h"

namespace quillet::account {

struct CallbackLimits {
    // From the moment the browser was opened until the connection that brings the callback.
    std::chrono::milliseconds browser = std::chrono::seconds(300);
    // From a connection's arrival until its request line.
    std::chrono::milliseconds request = std::chrono::seconds(15);
};

enum class CallbackFailure {
    BrowserNeverCame,  // no callback within the browser limit
    NoRequest,         // a connection sent nothing within the request limit
};

// The sign-in's one-shot listener for the browser's redirect, on 127.0.0.1 and a port the
// system picks. Connections are read side by side, so a browser's idle spare connection
// cannot hold up the real request; only a request for "/callback" with the flow's `state`
// ends the wait, anything else gets a 400 and the wait goes on. Destroying the listener
// closes it and every connection it took.
class CallbackListener {
  public:
    // Fails with the system's text when no port can be bound.
    [[nodiscard]] static ErrorOr<CallbackListener> open(
        const boost::asio::any_io_executor& executor);

    CallbackListener(CallbackListener&&) noexcept = default;
    CallbackListener& operator=(CallbackListener&&) noexcept = default;
    ~CallbackListener();

    [[nodiscard]] std::uint16_t port() const { return m_port; }

    // The callback's request target ("/callback?code=…&state=…"), with invalid UTF-8
    // replaced; or why none came. Call once.
    [[nodiscard]] boost::asio::awaitable<std::variant<std::string, CallbackFailure>> wait(
        std::string state, CallbackLimits limits);

    // Writes the bytes to the connection that brought the callback, then ends sending.
    [[nodiscard]] boost::asio::awaitable<void> answer(std::string bytes);

    // What the listener's tasks share (defined with them).
    struct State;

  private:
    CallbackListener(std::shared_ptr<State> state, std::uint16_t port)
        : m_state(std::move(state)), m_port(port) {}

    std::shared_ptr<State> m_state;
    std::uint16_t m_port = 0;
};

}  // namespace quillet::account
