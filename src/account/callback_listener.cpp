/*
 * Waits on a loopback port for the browser's redirect and keeps that connection open for the
 * reply. One task accepts connections and starts a reading task for each; the first result stored
 * by `finish` ends the wait and wakes the rest. All of them run on one strand, so the shared state
 * needs no lock, and it stays consistent between two suspension points. Call `open`, then `wait`,
 * then `answer`.
 */
#include "account/callback_listener.h"

#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace quillet::account {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Errors come back as values instead of exceptions, so in the `||` races below a failed operation
// also counts as finished.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// The most a request may take before its first line ends.
constexpr std::size_t REQUEST_BUFFER_SIZE = 8192;

constexpr std::string_view BAD_REQUEST =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n"
    "Connection: close\r\n\r\nBad Request";

// How long a refused connection may go on sending before it is closed.
constexpr auto LINGER_TIME = std::chrono::seconds(1);

using Outcome = std::variant<std::string, CallbackFailure>;
using Strand = asio::strand<asio::any_io_executor>;

}  // namespace

// Everything here is touched only on `strand`.
struct CallbackListener::State {
    // The timer's expiry is the far end of time, so it serves as an event: waiting on it ends
    // through cancellation.
    explicit State(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)),
          acceptor(strand),
          done(strand, asio::steady_timer::time_point::max()) {}

    Strand strand;
    tcp::acceptor acceptor;
    asio::steady_timer done;  // cancelled once `outcome` is set
    std::optional<Outcome> outcome;
    // Owning this socket keeps it open after its reading task has returned, until `answer` has
    // used it.
    std::shared_ptr<tcp::socket> callback_connection;
    // Weak, so that a connection's lifetime stays with its task and this list serves just for
    // closing.
    std::vector<std::weak_ptr<tcp::socket>> connections;
    std::size_t reading = 0;  // connections whose request is still awaited
    bool accepting = true;

    // The first outcome wins and later calls do nothing. Closing the acceptor and sockets aborts
    // their pending operations, so the tasks resume and see that `outcome` is set.
    void finish(Outcome result) {
        if (outcome)
            return;
        outcome = std::move(result);
        accepting = false;
        boost::system::error_code ignored;
        acceptor.close(ignored);
        for (auto& weak : connections) {
            auto connection = weak.lock();
            if (connection && connection != callback_connection)
                connection->close(ignored);
        }
        done.cancel();
    }

    // The browser limit has passed or the last stray request is answered.
    void finish_if_idle() {
        if (!accepting && reading == 0)
            finish(CallbackFailure::BrowserNeverCame);
    }

    // `finish` spares the callback's connection, and does nothing if an outcome exists, so that
    // connection is closed separately.
    void close_all() {
        finish(CallbackFailure::BrowserNeverCame);
        boost::system::error_code ignored;
        if (callback_connection)
            callback_connection->close(ignored);
    }
};

namespace {

using State = std::shared_ptr<CallbackListener::State>;

// Reads until a newline, a full buffer, an error or the time limit, then either ends the wait with
// this connection's target or refuses it with a 400.
asio::awaitable<void> read_request(State state, std::shared_ptr<tcp::socket> connection,
                                   std::string expected_state, std::chrono::milliseconds limit) {
    asio::steady_timer timer(state->strand, limit);
    std::string request;
    char buffer[REQUEST_BUFFER_SIZE];
    bool timed_out = false;
    while (request.size() < REQUEST_BUFFER_SIZE && request.find('\n') == std::string::npos) {
        // Caps the total at the buffer size: with 8000 bytes read, the next read takes at most
        // 192.
        const std::size_t room = REQUEST_BUFFER_SIZE - request.size();
        auto result =
            co_await (connection->async_read_some(asio::buffer(buffer, room), as_result) ||
                      timer.async_wait(as_result));
        if (result.index() == 1) {
            timed_out = true;
            break;
        }
        auto [error, size] = std::get<0>(result);
        request.append(buffer, size);
        if (error)
            break;
    }
    // No suspension lies between this and the increment further down, so no other task can see the
    // count briefly too low.
    --state->reading;
    if (state->outcome)
        co_return;
    // A connection silent for the whole limit ends the entire wait. One that sent part of a
    // request, or closed early, goes on to the target check.
    if (timed_out && request.empty()) {
        state->finish(CallbackFailure::NoRequest);
        co_return;
    }
    if (auto target = callback_target(request, expected_state)) {
        // Must be set before `finish`, which closes every connection but this one.
        state->callback_connection = connection;
        state->finish(std::move(*target));
        co_return;
    }
    // A stray local request or a broken one: it neither ends nor steers the sign-in.
    ++state->reading;
    co_await asio::async_write(*connection, asio::buffer(BAD_REQUEST), as_result);
    boost::system::error_code ignored;
    connection->shutdown(tcp::socket::shutdown_send, ignored);
    // Closing with unread bytes would reset the connection and lose the reply: read what
    // is left for a moment first.
    timer.expires_after(LINGER_TIME);
    // The timer is set once for the whole loop, so a peer that keeps sending cannot extend the
    // linger time. End of stream, an error or an outcome also ends it.
    for (bool draining = true; draining && !state->outcome;) {
        auto result = co_await (connection->async_read_some(asio::buffer(buffer), as_result) ||
                                timer.async_wait(as_result));
        draining = result.index() == 0 && !std::get<0>(std::get<0>(result));
    }
    connection->close(ignored);
    --state->reading;
    state->finish_if_idle();
}

// The deadline is created once and covers all accepts. Reaching it stops accepting but lets open
// connections finish: with the default limits, one taken at 299 s may still bring the callback
// until about 314 s.
asio::awaitable<void> accept_connections(State state, std::string expected_state,
                                         CallbackLimits limits) {
    asio::steady_timer deadline(state->strand, limits.browser);
    while (!state->outcome) {
        auto result =
            co_await (state->acceptor.async_accept(as_result) || deadline.async_wait(as_result));
        // `finish` closes the acceptor, which also completes the accept with an error; checking
        // first keeps that from being taken for a broken listener.
        if (state->outcome)
            co_return;
        if (result.index() == 1) {
            state->accepting = false;
            state->finish_if_idle();
            co_return;
        }
        auto [error, socket] = std::move(std::get<0>(result));
        if (error) {
            // The listener itself broke (descriptors used up, say): no callback can come.
            state->accepting = false;
            state->finish_if_idle();
            co_return;
        }
        auto connection = std::make_shared<tcp::socket>(std::move(socket));
        state->connections.push_back(connection);
        // Counted before the task starts, so an idle check in between cannot overlook the new
        // connection.
        ++state->reading;
        asio::co_spawn(state->strand,
                       read_request(state, connection, expected_state, limits.request),
                       asio::detached);
    }
}

asio::awaitable<Outcome> wait_on_strand(State state, std::string expected_state,
                                        CallbackLimits limits) {
    asio::co_spawn(state->strand, accept_connections(state, std::move(expected_state), limits),
                   asio::detached);
    // Cancelling a timer nobody waits on wakes no later waiter, so an outcome that is already set
    // must be noticed here.
    if (!state->outcome)
        co_await state->done.async_wait(as_result);
    co_return *state->outcome;
}

// Does nothing when no callback arrived. `bytes` is held by the coroutine, so it outlives the
// write.
asio::awaitable<void> answer_on_strand(State state, std::string bytes) {
    auto connection = state->callback_connection;
    if (!connection)
        co_return;
    co_await asio::async_write(*connection, asio::buffer(bytes), as_result);
    boost::system::error_code ignored;
    connection->shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

ErrorOr<CallbackListener> CallbackListener::open(const asio::any_io_executor& executor) {
    auto state = std::make_shared<State>(executor);
    boost::system::error_code error;
    // Port 0 lets the system choose; the real number is read back once the socket is bound.
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    state->acceptor.open(loopback.protocol(), error);
    if (!error)
        state->acceptor.bind(loopback, error);
    // Listening starts here, so a browser that connects before `wait` runs is queued rather than
    // refused.
    if (!error)
        state->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return Error(error.message());
    const auto port = state->acceptor.local_endpoint(error).port();
    if (error)
        return Error(error.message());
    return CallbackListener(std::move(state), port);
}

// A moved-from listener has no state. Otherwise the closing is posted, because state belongs to
// the strand, and the handler's own reference keeps it alive until then.
CallbackListener::~CallbackListener() {
    if (m_state)
        asio::post(m_state->strand, [state = m_state] { state->close_all(); });
}

// Runs the wait on the strand and resumes the caller on its own executor. The spawned task holds
// its own reference to the state.
asio::awaitable<std::variant<std::string, CallbackFailure>> CallbackListener::wait(
    std::string state, CallbackLimits limits) {
    co_return co_await asio::co_spawn(
        m_state->strand, wait_on_strand(m_state, std::move(state), limits), asio::use_awaitable);
}

asio::awaitable<void> CallbackListener::answer(std::string bytes) {
    co_await asio::co_spawn(m_state->strand, answer_on_strand(m_state, std::move(bytes)),
                            asio::use_awaitable);
}

}  // namespace quillet::account
