#pragma once

#include <chrono>
#include <cstddef>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

// A stream layer for the WebSocket's transport (under TLS when there is TLS): a write that
// meets a reset waits until the reader has taken what arrived before it.
//
// A server that sends a close frame and drops the socket makes our kernel answer our next
// bytes with a reset. The WebSocket layer fails the whole stream at the first error it is
// given, so a write that failed first would make it throw away the close frame still unread
// in the socket — and with it the reason the server left. Linux keeps received data readable
// after a reset, so holding the failed write until the reader's next read fails (it has
// drained the socket) or the peer's close frame has been seen keeps that reason.
namespace quillet::net {

// Next is a beast::basic_stream (it names its socket).
template <typename Next>
class ReadersFirstStream {
  public:
    using next_layer_type = Next;
    // For the TLS layer above, which wants the socket itself.
    using lowest_layer_type = typename Next::socket_type;
    using executor_type = typename Next::executor_type;

    // A failed write waits at most this long: the reader may itself be waiting for the
    // write (to answer a ping), and then nothing else would let it go.
    static constexpr std::chrono::milliseconds HOLD_LIMIT{250};

    template <typename... Args>
    explicit ReadersFirstStream(Args&&... next_args)
        : m_next(std::forward<Args>(next_args)...), m_gate(m_next.get_executor()) {}

    executor_type get_executor() noexcept { return m_next.get_executor(); }
    Next& next_layer() noexcept { return m_next; }
    const Next& next_layer() const noexcept { return m_next; }
    lowest_layer_type& lowest_layer() noexcept { return m_next.socket(); }
    const lowest_layer_type& lowest_layer() const noexcept { return m_next.socket(); }

    // The reader saw the peer's close frame: nothing it still has to read can matter more.
    void close_frame_seen() {
        m_close_frame_seen = true;
        m_gate.cancel();
    }

    template <typename Buffers, typename Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<Buffers>{*this, buffers}, token, m_next);
    }

    template <typename Buffers, typename Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            WriteOp<Buffers>{*this, buffers}, token, m_next);
    }

  private:
    static bool is_reset(const boost::system::error_code& error) {
        return error == boost::asio::error::connection_reset ||
               error == boost::asio::error::broken_pipe;
    }

    bool reader_may_still_find_something() const {
        return !m_reader_ended && !m_close_frame_seen;
    }

    void reader_ended() {
        m_reader_ended = true;
        m_gate.cancel();
    }

    template <typename Buffers>
    struct ReadOp {
        ReadersFirstStream& stream;
        Buffers buffers;
        bool started = false;

        template <typename Self>
        void operator()(Self& self, boost::system::error_code error = {}, std::size_t size = 0) {
            if (!started) {
                started = true;
                stream.m_next.async_read_some(buffers, std::move(self));
                return;
            }
            if (error)
                stream.reader_ended();
            self.complete(error, size);
        }
    };

    template <typename Buffers>
    struct WriteOp {
        enum class Step : unsigned char { Start, Written, Held };

        ReadersFirstStream& stream;
        Buffers buffers;
        Step step = Step::Start;
        boost::system::error_code held{};

        template <typename Self>
        void operator()(Self& self, boost::system::error_code error = {}, std::size_t size = 0) {
            switch (step) {
            case Step::Start:
                step = Step::Written;
                stream.m_next.async_write_some(buffers, std::move(self));
                return;
            case Step::Written:
                if (is_reset(error) && stream.reader_may_still_find_something()) {
                    step = Step::Held;
                    held = error;
                    // Cancelling the gate lets every held write go; its own error is ignored.
                    stream.m_gate.expires_after(HOLD_LIMIT);
                    stream.m_gate.async_wait(std::move(self));
                    return;
                }
                self.complete(error, size);
                return;
            case Step::Held:
                self.complete(held, 0);
                return;
            }
        }
    };

    Next m_next;
    boost::asio::steady_timer m_gate;
    bool m_reader_ended = false;
    bool m_close_frame_seen = false;
};

// The WebSocket's closing handshake ends the transport below this layer.
template <typename Next, typename Handler>
void async_teardown(boost::beast::role_type role, ReadersFirstStream<Next>& stream,
                    Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace quillet::net
