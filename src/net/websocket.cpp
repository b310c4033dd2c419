// The only translation unit that instantiates Beast's WebSocket templates.

#include "net/websocket.h"

#include <openssl/ssl.h>

#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/readers_first_stream.h"
#include "net/strand.h"
#include "net/websocket_url.h"

namespace quillet::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace detail {

// co_await stays out of if and while conditions here: g++ 12 resumes such coroutines at a
// wrong frame address. The result goes into a variable first.

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// The connection's state behind the header's non-template interface. After the opening
// handshake every use of the stream runs on m_strand: the reader, the writes and the drop.
class WebSocketCore {
  public:
    explicit WebSocketCore(Strand strand) : m_strand(std::move(strand)) {}
    virtual ~WebSocketCore() = default;

    // Lookup, TCP, TLS and the upgrade; nothing on success.
    virtual asio::awaitable<std::optional<Error>> open(const WebSocketAddress& address) = 0;
    // The buffer is only referred to: the memory behind data must stay valid until the awaited
    // write has finished.
    virtual asio::awaitable<error_code> write(MessageKind kind, asio::const_buffer data) = 0;
    virtual asio::awaitable<error_code> write_close(std::uint16_t code, std::string reason) = 0;
    // Sends one event per message, then one that tells how the reading ended. When the receiver no
    // longer takes events it stops without an ending.
    virtual asio::awaitable<void> read_loop(UnboundedSender<WebSocketEvent> events) = 0;
    // Closes the socket without a close frame; the pending read then ends.
    virtual void drop() = 0;

    Strand& strand() { return m_strand; }

  private:
    Strand m_strand;
};

namespace {

enum class CloseFrame : std::uint8_t { NotReceived, Received };

using PlainTransport = ReadersFirstStream<beast::tcp_stream>;
using SecureTransport = beast::ssl_stream<ReadersFirstStream<beast::tcp_stream>>;

// Everything that is not PlainTransport counts as secure, so adding a third transport means
// changing this test as well.
template <typename Stream>
constexpr bool IS_SECURE = !std::is_same_v<Stream, PlainTransport>;

// A close frame may carry no code, which Beast reports as none; the event then says 1005, the
// standard's code for "no status". A received 1000 stays 1000. The reason text is copied because
// the original lives in the stream.
WebSocketClosed closed_event(const websocket::close_reason& reason) {
    return WebSocketClosed{reason.code == websocket::close_code::none
                               ? static_cast<std::uint16_t>(websocket::close_code::no_status)
                               : reason.code,
                           std::string(reason.reason.data(), reason.reason.size())};
}

// What a failed read means for the session: a close frame, the end of the stream, or an
// error of the transport. Once the peer's close frame has arrived it is the ending, even
// when the reply or the teardown then fails: a server that closes and drops the socket
// makes our kernel answer our next bytes with a reset, and the reset says nothing about
// why the server left.
WebSocketEvent ending_for(const error_code& error, CloseFrame close_frame,
                          const websocket::close_reason& reason) {
    if (error == websocket::error::closed || close_frame == CloseFrame::Received)
        return closed_event(reason);
    // A peer that leaves without a close frame shows as eof on plain TCP, and as a truncated
    // stream when TLS was not shut down first. Both mean the same to the session.
    if (error == asio::error::eof || error == ssl::error::stream_truncated)
        return WebSocketEnded{};
    return WebSocketReadFailed{Error(error.message())};
}

// Parsing is the test: "::1" gives true, while "localhost" gives false because no lookup is made.
bool is_ip_literal(const std::string& host) {
    error_code ignored;
    asio::ip::make_address(host, ignored);
    return !ignored;
}

template <typename NextLayer>
class BasicCore final : public WebSocketCore {
  public:
    template <typename... Args>
    explicit BasicCore(Strand strand, Args&&... layer_args)
        : WebSocketCore(std::move(strand)), m_stream(std::forward<Args>(layer_args)...) {
        // Beast keeps the close reason but reports a failed reply or teardown in place of
        // it; this flag tells afterwards whether a close frame was read at all.
        m_stream.control_callback([this](websocket::frame_type kind, beast::string_view) {
            // Beast calls this while it processes a read, before that read completes. The flag is
            // therefore set by the time read_loop looks at it, and a write held by the transport
            // is let go at once. The callback captures this, so the object must not move.
            if (kind == websocket::frame_type::close) {
                m_close_frame = CloseFrame::Received;
                transport().close_frame_seen();
            }
        });
    }

    // The steps build on each other from the socket upwards, and the first failure ends the
    // opening with its message. as_result hands errors back as values, so an ordinary network
    // failure throws nothing.
    asio::awaitable<std::optional<Error>> open(const WebSocketAddress& address) override {
        tcp::resolver resolver(strand());
        auto [lookup_error, endpoints] =
            co_await resolver.async_resolve(address.host, address.port, as_result);
        if (lookup_error)
            co_return Error(lookup_error.message());
        // The addresses found by the lookup are tried in turn until one accepts; the error is
        // reported only when none does.
        [[maybe_unused]] auto [connect_error, endpoint] =
            co_await beast::get_lowest_layer(m_stream).async_connect(endpoints, as_result);
        if (connect_error)
            co_return Error(connect_error.message());

        if constexpr (IS_SECURE<NextLayer>) {
            auto& tls = m_stream.next_layer();
            // Server name indication names hosts, never addresses.
            if (!is_ip_literal(address.host) &&
                SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()) != 1)
                co_return Error("SSL_set_tlsext_host_name failed");
            // Both settings must come before the handshake. The first demands a valid certificate
            // chain, and the second checks that the certificate was issued for this host; a valid
            // chain alone would accept another host's certificate.
            tls.set_verify_mode(ssl::verify_peer);
            tls.set_verify_callback(ssl::host_name_verification(address.host));
            auto [tls_error] = co_await tls.async_handshake(ssl::stream_base::client, as_result);
            if (tls_error)
                co_return Error(tls_error.message());
        }

        // Whole messages in one frame each, and no header of our own in the upgrade.
        m_stream.auto_fragment(false);
        websocket::response_type response;
        auto [upgrade_error] = co_await m_stream.async_handshake(response, address.host_header,
                                                                 address.target, as_result);
        // The server answered with an ordinary HTTP reply instead of switching protocols. Its
        // status tells the user more than Beast's error, so the message becomes, for example, "401
        // Unauthorized".
        if (upgrade_error == websocket::error::upgrade_declined) {
            std::string status = std::to_string(response.result_int());
            if (!response.reason().empty())
                status += " " + std::string(response.reason());
            co_return Error(std::move(status));
        }
        if (upgrade_error)
            co_return Error(upgrade_error.message());
        co_return std::nullopt;
    }

    asio::awaitable<error_code> write(MessageKind kind, asio::const_buffer data) override {
        // The kind is a setting of the stream that stays until changed, so it is set before each
        // message. Beast allows one write at a time: a caller must await this one before starting
        // another.
        m_stream.text(kind == MessageKind::Text);
        [[maybe_unused]] auto [error, written] = co_await m_stream.async_write(data, as_result);
        co_return error;
    }

    asio::awaitable<error_code> write_close(std::uint16_t code, std::string reason) override {
        websocket::close_reason close;
        close.code = code;
        // A control frame carries at most 125 bytes and the code takes two, which leaves 123 for
        // the reason. A longer text is cut because it would not fit the fixed-size string.
        close.reason = reason.substr(0, close.reason.max_size());
        auto [error] = co_await m_stream.async_close(close, as_result);
        co_return error;
    }

    asio::awaitable<void> read_loop(UnboundedSender<WebSocketEvent> events) override {
        beast::flat_buffer buffer;
        try {
            for (;;) {
                [[maybe_unused]] auto [error, size] =
                    co_await m_stream.async_read(buffer, as_result);
                // Every read error is final: it is translated into the single ending event, and
                // the loop stops.
                if (error) {
                    events.send(ending_for(error, m_close_frame, m_stream.reason()));
                    co_return;
                }
                WebSocketMessage message{
                    m_stream.got_text() ? MessageKind::Text : MessageKind::Binary,
                    beast::buffers_to_string(buffer.data())};
                // The text was copied into the message above, so the buffer can be emptied.
                // Without this the next read would append to it and deliver both messages as one.
                buffer.consume(buffer.size());
                if (!events.send(std::move(message)))
                    co_return;
            }
        } catch (const std::exception& failure) {
            // Exceptions follow the same rule as read errors: a close frame that has already
            // arrived is reported as the ending, ahead of whatever failed later.
            if (m_close_frame == CloseFrame::Received)
                events.send(closed_event(m_stream.reason()));
            else
                events.send(WebSocketReadFailed{Error(failure.what())});
        }
    }

    void drop() override {
        // The error is dropped because the socket may already be closed, and the caller could do
        // nothing about it. Operations still pending on it complete with an error.
        error_code ignored;
        beast::get_lowest_layer(m_stream).socket().close(ignored);
    }

  private:
    // Under TLS the order is WebSocket, TLS, transport, hence two steps down; without TLS the
    // transport is the very next layer.
    ReadersFirstStream<beast::tcp_stream>& transport() {
        if constexpr (IS_SECURE<NextLayer>)
            return m_stream.next_layer().next_layer();
        else
            return m_stream.next_layer();
    }

    // The false turns off Beast's support for the message compression extension.
    websocket::stream<NextLayer, false> m_stream;
    CloseFrame m_close_frame = CloseFrame::NotReceived;
};

// The context outlives the stream that uses it.
class SecureCore final : public WebSocketCore {
  public:
    // The first strand passed to m_inner is the one it reports as its own. The second, with the
    // context, goes to the constructors of the stream's layers, so the socket's work completes on
    // that same strand.
    SecureCore(Strand strand, std::unique_ptr<ssl::context> context)
        : WebSocketCore(strand),
          m_context(std::move(context)),
          m_inner(strand, strand, *m_context) {}

    asio::awaitable<std::optional<Error>> open(const WebSocketAddress& address) override {
        return m_inner.open(address);
    }
    asio::awaitable<error_code> write(MessageKind kind, asio::const_buffer data) override {
        return m_inner.write(kind, data);
    }
    asio::awaitable<error_code> write_close(std::uint16_t code, std::string reason) override {
        return m_inner.write_close(code, std::move(reason));
    }
    asio::awaitable<void> read_loop(UnboundedSender<WebSocketEvent> events) override {
        return m_inner.read_loop(std::move(events));
    }
    void drop() override { m_inner.drop(); }

  private:
    // Must stay declared before m_inner: members are built in this order, and m_inner's
    // constructor uses the context. They are destroyed in reverse, so the stream goes first.
    std::unique_ptr<ssl::context> m_context;
    BasicCore<SecureTransport> m_inner;
};

// With these options TLS 1.2 is the oldest version accepted, and the trusted roots come from
// OpenSSL's default locations. The overloads taking an error code make failures return as errors
// and not as exceptions.
ErrorOr<std::unique_ptr<ssl::context>> make_client_context() {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    error_code error;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1,
                         error);
    if (error)
        return Error("SSL_CTX_set_options failed", error.message());
    context->set_default_verify_paths(error);
    if (error)
        return Error("SSL_CTX_set_default_verify_paths failed", error.message());
    return context;
}

// core and address are taken by value because open() keeps only references to them; this
// coroutine's frame holds them until opening has ended.
asio::awaitable<std::optional<Error>> open_with_limit(std::shared_ptr<WebSocketCore> core,
                                                      WebSocketAddress address,
                                                      ConnectOptions options) {
    using namespace asio::experimental::awaitable_operators;
    if (!options.timeout)
        co_return co_await core->open(address);
    asio::steady_timer timer(co_await asio::this_coro::executor, *options.timeout);
    // The first to finish cancels the other. Index 0 is the opening, whether it succeeded or
    // failed with its own error, and index 1 is the timer. Both report errors as values, so either
    // one counts as finished.
    auto first = co_await (core->open(address) || timer.async_wait(as_result));
    if (first.index() == 1)
        co_return Error("connection timed out");
    co_return std::get<0>(std::move(first));
}

}  // namespace

}  // namespace detail

asio::awaitable<ErrorOr<std::unique_ptr<WebSocketConnection>>> WebSocketConnection::connect(
    std::string url, ConnectOptions options) {
    // A malformed URL is refused here, before any lookup or connection.
    auto address = parse_websocket_url(url);
    if (address.is_error())
        co_return address.release_error();

    // A caller already on a strand shares it: its sends then need no hop.
    Strand strand = strand_for(co_await asio::this_coro::executor);
    std::shared_ptr<detail::WebSocketCore> core;
    if (address->scheme == WebSocketScheme::Secure) {
        auto context = detail::make_client_context();
        if (context.is_error())
            co_return context.release_error();
        core = std::make_shared<detail::SecureCore>(strand, context.release_value());
    } else {
        // The first strand is the one the core reports; the second is passed on to build the
        // socket.
        core = std::make_shared<detail::BasicCore<detail::PlainTransport>>(strand, strand);
    }

    // Nothing else touches the stream until the reader starts, so opening may run here.
    std::optional<Error> failure =
        co_await detail::open_with_limit(core, address.release_value(), options);
    if (failure)
        co_return std::move(*failure);

    // The channel is made only after a successful opening, so opening failures reach the caller as
    // the result of connect() and never as events.
    auto [sender, receiver] = make_unbounded_channel<WebSocketEvent>();
    // The completion handler's copy of core keeps it alive while read_loop runs, since the loop
    // itself holds only a plain pointer to it. The exception is ignored because read_loop already
    // turns standard exceptions into events.
    asio::co_spawn(core->strand(), core->read_loop(std::move(sender)),
                   [core](std::exception_ptr) {});
    co_return std::unique_ptr<WebSocketConnection>(
        new WebSocketConnection(std::move(core), std::move(receiver)));
}

WebSocketConnection::WebSocketConnection(std::shared_ptr<detail::WebSocketCore> core,
                                         UnboundedReceiver<WebSocketEvent> events)
    : m_core(std::move(core)), m_events(std::move(events)) {}

WebSocketConnection::~WebSocketConnection() {
    // Posted because the destructor may run on any thread while the stream belongs to the strand.
    // The captured core outlives this object until the drop has run; the pending read then fails,
    // the loop ends and releases its own reference. No close frame is sent, so an orderly ending
    // needs close() first.
    asio::post(m_core->strand(), [core = m_core] { core->drop(); });
}

namespace {

// Writes on the connection's strand: directly when the caller already runs there.
asio::awaitable<error_code> write_on_strand(detail::WebSocketCore& core, MessageKind kind,
                                            asio::const_buffer data) {
    // Away from the strand the write is spawned onto it, and the caller resumes on its own
    // executor afterwards. In both cases the caller waits for the end of the write, so its buffer
    // is needed no longer than that.
    if (core.strand().running_in_this_thread())
        co_return co_await core.write(kind, data);
    co_return co_await asio::co_spawn(core.strand(), core.write(kind, data), asio::use_awaitable);
}

}  // namespace

asio::awaitable<ErrorOr<void>> WebSocketConnection::send_text(std::string_view text) {
    // The text is not copied on the way, so the memory behind the view must stay unchanged until
    // this call has been awaited to its end.
    const error_code error =
        co_await write_on_strand(*m_core, MessageKind::Text, asio::buffer(text));
    if (error)
        co_return Error(error.message());
    co_return ErrorOr<void>();
}

asio::awaitable<ErrorOr<void>> WebSocketConnection::send_binary(
    std::span<const std::uint8_t> bytes) {
    const error_code error = co_await write_on_strand(*m_core, MessageKind::Binary,
                                                      asio::buffer(bytes.data(), bytes.size()));
    if (error)
        co_return Error(error.message());
    co_return ErrorOr<void>();
}

asio::awaitable<ErrorOr<void>> WebSocketConnection::close(std::uint16_t code,
                                                          std::string_view reason) {
    // Creating the coroutine runs none of its body, so doing it off the strand does not touch the
    // stream. The reason is copied into a string that the coroutine owns.
    auto closing = m_core->write_close(code, std::string(reason));
    // Unlike the sends, this goes through co_spawn even when the caller is already on the strand.
    const error_code error =
        co_await asio::co_spawn(m_core->strand(), std::move(closing), asio::use_awaitable);
    if (error)
        co_return Error(error.message());
    co_return ErrorOr<void>();
}

}  // namespace quillet::net
