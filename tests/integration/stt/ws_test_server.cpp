/*
 * Runs a scripted WebSocket server for tests on one background thread and records what clients
 * send. Every accepted connection gets its own coroutine: a TLS handshake if needed, then the
 * script chosen by connection number, then a drain that reads until the client leaves. Scripts act
 * through ScriptedConnection, which handles the HTTP upgrade and the frames by hand on top of a
 * Link. Received bytes collect in one inbox per connection, so the upgrade must be read before the
 * frames. Records and scripts are shared with the test thread under one mutex, and a condition
 * variable wakes tests that wait for a change.
 */
#include "ws_test_server.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace quillet::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using boost::system::error_code;
// With this token an operation returns its error in a tuple instead of throwing, so a lost client
// is an ordinary result.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

namespace detail {

// The bytes under the protocol: plain TCP or TLS.
class Link {
  public:
    virtual ~Link() = default;
    virtual awaitable<error_code> handshake() { co_return error_code(); }
    virtual awaitable<std::pair<error_code, std::size_t>> read_some(
        asio::mutable_buffer buffer) = 0;
    virtual awaitable<error_code> write_all(asio::const_buffer bytes) = 0;
    virtual tcp::socket& socket() = 0;
};

class PlainLink final : public Link {
  public:
    explicit PlainLink(tcp::socket socket) : m_socket(std::move(socket)) {}
    awaitable<std::pair<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override {
        auto [error, size] = co_await m_socket.async_read_some(buffer, as_result);
        co_return std::pair{error, size};
    }
    awaitable<error_code> write_all(asio::const_buffer bytes) override {
        auto [error, size] = co_await asio::async_write(m_socket, bytes, as_result);
        (void)size;
        co_return error;
    }
    tcp::socket& socket() override { return m_socket; }

  private:
    tcp::socket m_socket;
};

class TlsLink final : public Link {
  public:
    TlsLink(tcp::socket socket, ssl::context& context) : m_stream(std::move(socket), context) {}
    awaitable<error_code> handshake() override {
        auto [error] = co_await m_stream.async_handshake(ssl::stream_base::server, as_result);
        co_return error;
    }
    awaitable<std::pair<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override {
        auto [error, size] = co_await m_stream.async_read_some(buffer, as_result);
        co_return std::pair{error, size};
    }
    awaitable<error_code> write_all(asio::const_buffer bytes) override {
        auto [error, size] = co_await asio::async_write(m_stream, bytes, as_result);
        (void)size;
        co_return error;
    }
    // This is the TCP socket below TLS: closing it sends no TLS close_notify, and a linger option
    // reaches the real connection.
    tcp::socket& socket() override { return m_stream.next_layer(); }

  private:
    ssl::stream<tcp::socket> m_stream;
};

struct ConnectionState {
    WsTestServer::Impl* server = nullptr;
    std::size_t index = 0;
    std::unique_ptr<Link> link;
    // Bytes received but not yet parsed. One read can bring the end of one item and the start of
    // the next; the rest waits here.
    std::string inbox;
    // Set when a read or write fails or the socket is closed, and not cleared again. Buffered
    // bytes can still be parsed afterwards.
    bool gone = false;
    bool close_sent = false;
};

}  // namespace detail

struct WsTestServer::Impl {
    ServerTransport transport = ServerTransport::Plain;
    std::optional<ssl::context> tls_context;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ConnectionRecord> records;
    std::vector<Script> scripts;

    // Changes one record under the lock, then wakes the waiters after releasing it. The function
    // must not lock the mutex again or keep the reference, since a later connection can make the
    // vector reallocate.
    template <typename Function>
    void update(std::size_t index, Function&& function) {
        {
            std::lock_guard lock(mutex);
            function(records[index]);
        }
        changed.notify_all();
    }

    Script script_for(std::size_t index) {
        std::lock_guard lock(mutex);
        if (scripts.empty())
            return {};
        // The last script serves all further connections: with two scripts, connections 0, 1, 2
        // and 3 get scripts 0, 1, 1 and 1. The empty check above keeps size() - 1 from wrapping.
        return scripts[std::min(index, scripts.size() - 1)];
    }

    awaitable<void> accept_loop() {
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(as_result);
            if (error)
                co_return;
            auto state = std::make_shared<detail::ConnectionState>();
            state->server = this;
            if (transport == ServerTransport::Tls)
                state->link = std::make_unique<detail::TlsLink>(std::move(socket), *tls_context);
            else
                state->link = std::make_unique<detail::PlainLink>(std::move(socket));
            {
                // The record must exist before serve starts, because update looks it up by this
                // index.
                std::lock_guard lock(mutex);
                state->index = records.size();
                records.emplace_back().opened_at = TestClock::now();
            }
            changed.notify_all();
            // Serving runs as a separate coroutine, so the loop can accept the next client
            // meanwhile. The handler ignores the exception pointer, so a failing connection does
            // not stop the server thread.
            asio::co_spawn(io, serve(state), [](std::exception_ptr) {});
        }
    }

    awaitable<void> serve(std::shared_ptr<detail::ConnectionState> state) {
        ScriptedConnection connection(state);
        try {
            const error_code handshake_error = co_await state->link->handshake();
            // A local copy keeps the script's captures alive while its coroutine is suspended, and
            // a later set_scripts does not affect it.
            Script script = script_for(state->index);
            if (handshake_error) {
                connection.close();
            } else {
                if (script)
                    co_await script(connection);
                else
                    co_await connection.accept();
                co_await drain(connection);
            }
        } catch (const std::exception&) {
            connection.close();
        }
        // Reached after a failed handshake and after a caught exception too, so a test waiting for
        // ended is released.
        update(state->index, [](ConnectionRecord& record) {
            record.ended = true;
            record.ended_at = TestClock::now();
        });
    }

    // Records until the client leaves; answers its close frame and pings.
    static awaitable<void> drain(ScriptedConnection& connection) {
        for (;;) {
            auto frame = co_await connection.next_frame();
            if (!frame)
                co_return;
            if (frame->opcode == CLOSE) {
                // If the server closed first, the client's close is already the answer, and a
                // second close frame would break the protocol.
                if (!connection.close_sent()) {
                    const std::string empty_close("\x88\x00", 2);
                    co_await connection.send_raw(empty_close);
                }
                connection.close();
                co_return;
            }
        }
    }
};

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends:
    // a 20-byte digest needs 4 * 7 + 1 = 29. The function returns 28, and the resize drops the
    // NUL.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// Computes Sec-WebSocket-Accept as RFC 6455 defines it: SHA-1 over the key text and a fixed GUID,
// in base64. The key is used as sent, not decoded.
std::string accept_key(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha1(), nullptr);
    return base64(digest, length);
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Builds one complete server frame: FIN is set and the mask bit is clear, as servers must not
// mask. Lengths up to 125 fit in the second byte; 300 becomes 126, 01 2C; 70,000 becomes 127 and
// the eight bytes 00 00 00 00 00 01 11 70.
std::string frame_bytes(std::uint8_t opcode, std::string_view payload) {
    std::string out;
    out += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
        out += static_cast<char>(payload.size());
    } else if (payload.size() <= 0xFFFF) {
        out += static_cast<char>(126);
        out += static_cast<char>((payload.size() >> 8) & 0xFF);
        out += static_cast<char>(payload.size() & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFF);
    }
    out += payload;
    return out;
}

// Reads until `inbox` holds at least `size` bytes.
awaitable<bool> fill(detail::ConnectionState& state, std::size_t size) {
    std::vector<char> buffer(65536);
    while (state.inbox.size() < size) {
        // Checked only when bytes are lacking, so frames that arrived before the client left are
        // still delivered.
        if (state.gone)
            co_return false;
        auto [error, read] = co_await state.link->read_some(asio::buffer(buffer));
        if (error) {
            state.gone = true;
            co_return false;
        }
        state.inbox.append(buffer.data(), read);
    }
    co_return true;
}

// Reads the HTTP request head and records it; the Sec-WebSocket-Key when there is one.
awaitable<std::optional<std::string>> read_request(detail::ConnectionState& state) {
    std::size_t end;
    while ((end = state.inbox.find("\r\n\r\n")) == std::string::npos) {
        const bool more = co_await fill(state, state.inbox.size() + 1);
        if (!more)
            co_return std::nullopt;
    }
    const std::string head = state.inbox.substr(0, end);
    // Drops the head and its blank line; anything after it already belongs to the first frames.
    state.inbox.erase(0, end + 4);

    ConnectionRecord parsed;
    std::size_t line_end = head.find("\r\n");
    parsed.request_line = head.substr(0, line_end);
    // The target lies between the first and last space: GET /stt?token=t HTTP/1.1 has them at 3
    // and 16, which gives the 12 characters from 4. Without two spaces the target stays empty.
    const std::size_t first_space = parsed.request_line.find(' ');
    const std::size_t second_space = parsed.request_line.rfind(' ');
    if (first_space != std::string::npos && second_space > first_space)
        parsed.target = parsed.request_line.substr(first_space + 1, second_space - first_space - 1);
    std::optional<std::string> key;
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(
            start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // For a blank value the search gives npos, and the erase then empties the string.
        value.erase(0, value.find_first_not_of(' '));
        // Header names ignore case; lower works on a copy, so the record keeps the client's
        // spelling.
        if (lower(name) == "sec-websocket-key")
            key = value;
        parsed.headers.emplace_back(std::move(name), std::move(value));
    }
    state.server->update(state.index, [&](ConnectionRecord& record) {
        record.request_line = parsed.request_line;
        record.target = parsed.target;
        record.headers = parsed.headers;
    });
    co_return key.value_or("");
}

}  // namespace

ScriptedConnection::ScriptedConnection(std::shared_ptr<detail::ConnectionState> state)
    : m_state(std::move(state)) {}

std::size_t ScriptedConnection::index() const {
    return m_state->index;
}

bool ScriptedConnection::close_sent() const {
    return m_state->close_sent;
}

awaitable<bool> ScriptedConnection::accept() {
    auto key = co_await read_request(*m_state);
    if (!key)
        co_return false;
    if (key->empty()) {
        co_await refuse(400, "Bad Request");
        co_return false;
    }
    co_await send_raw(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
        accept_key(*key) + "\r\n\r\n");
    m_state->server->update(m_state->index, [](ConnectionRecord& r) { r.upgraded = true; });
    // send_raw reports a failed write through gone, not by throwing.
    co_return !m_state->gone;
}

awaitable<bool> ScriptedConnection::open() {
    const bool accepted = co_await accept();
    if (!accepted)
        co_return false;
    co_return co_await read_configuration();
}

awaitable<void> ScriptedConnection::refuse(int status, std::string reason) {
    const auto request = co_await read_request(*m_state);
    if (!request)
        co_return;
    co_await send_raw("HTTP/1.1 " + std::to_string(status) + " " + reason +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close();
}

awaitable<void> ScriptedConnection::read_request_and_stall() {
    const auto request = co_await read_request(*m_state);
    if (!request)
        co_return;
    co_await sleep(std::chrono::hours(1));
}

// Takes one frame off the inbox, unmasks it and records it. Nothing is erased until the whole
// frame is there, so the offsets hold across reads, and a frame cut off by a lost client is not
// recorded. Fragments are returned one by one, not joined.
awaitable<std::optional<RecordedFrame>> ScriptedConnection::next_frame() {
    auto& state = *m_state;
    const bool has_start = co_await fill(state, 2);
    if (!has_start)
        co_return std::nullopt;
    const auto b0 = static_cast<std::uint8_t>(state.inbox[0]);
    const auto b1 = static_cast<std::uint8_t>(state.inbox[1]);
    const bool masked = (b1 & 0x80) != 0;
    std::uint64_t length = b1 & 0x7F;
    // A masked frame of 9600 bytes has second byte 0xFE, so the header is 2 + 2 + 4 = 8 bytes; its
    // length bytes 25 80 are read as big-endian below.
    std::size_t header = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + (masked ? 4 : 0);
    const bool has_header = co_await fill(state, header);
    if (!has_header)
        co_return std::nullopt;
    std::size_t offset = 2;
    if (length >= 126) {
        const std::size_t bytes = length == 126 ? 2 : 8;
        length = 0;
        // The cast stops a byte of 0x80 or more from being sign-extended into the higher bits.
        for (std::size_t i = 0; i < bytes; ++i)
            length = (length << 8) | static_cast<std::uint8_t>(state.inbox[offset + i]);
        offset += bytes;
    }
    std::array<std::uint8_t, 4> mask{};
    if (masked) {
        for (std::size_t i = 0; i < 4; ++i)
            mask[i] = static_cast<std::uint8_t>(state.inbox[offset + i]);
        offset += 4;
    }
    const bool has_payload = co_await fill(state, offset + length);
    if (!has_payload)
        co_return std::nullopt;

    RecordedFrame frame;
    frame.opcode = b0 & 0x0F;
    frame.fin = (b0 & 0x80) != 0;
    frame.masked = masked;
    frame.payload = state.inbox.substr(offset, length);
    if (masked) {
        for (std::size_t i = 0; i < frame.payload.size(); ++i)
            frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
    }
    frame.at = TestClock::now();
    state.inbox.erase(0, offset + length);
    state.server->update(state.index,
                         [&](ConnectionRecord& record) { record.frames.push_back(frame); });
    co_return frame;
}

// Frames that do not match are consumed, though still recorded. The predicate is taken by value
// because it must outlive the suspensions.
awaitable<bool> ScriptedConnection::read_until(std::function<bool(const RecordedFrame&)> match) {
    for (;;) {
        auto frame = co_await next_frame();
        if (!frame)
            co_return false;
        if (match(*frame))
            co_return true;
    }
}

awaitable<bool> ScriptedConnection::read_until_end_of_audio() {
    return read_until([](const RecordedFrame& f) { return f.is_text() && f.payload.empty(); });
}

awaitable<bool> ScriptedConnection::read_configuration() {
    return read_until([](const RecordedFrame& f) { return f.is_text(); });
}

awaitable<void> ScriptedConnection::send_text(std::string_view text) {
    co_await send_raw(frame_bytes(TEXT, text));
}

awaitable<void> ScriptedConnection::send_binary(std::string_view bytes) {
    co_await send_raw(frame_bytes(BINARY, bytes));
}

awaitable<void> ScriptedConnection::send_ping(std::string_view payload) {
    co_await send_raw(frame_bytes(PING, payload));
}

awaitable<void> ScriptedConnection::send_close(std::uint16_t code, std::string_view reason) {
    std::string payload;
    // The code goes out in big-endian order: 4001 is 0x0FA1, so the bytes are 0F A1.
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    payload += reason;
    // Set here so that drain does not answer the client's reply with another close.
    m_state->close_sent = true;
    co_await send_raw(frame_bytes(CLOSE, payload));
}

awaitable<void> ScriptedConnection::send_close_without_code() {
    m_state->close_sent = true;
    co_await send_raw(frame_bytes(CLOSE, ""));
}

awaitable<void> ScriptedConnection::send_raw(std::string_view bytes) {
    // Sending after the connection is gone does nothing, so a script need not check after each
    // call.
    if (m_state->gone)
        co_return;
    // The link writes from this copy, which lives until the write completes.
    const std::string data(bytes);
    const error_code error = co_await m_state->link->write_all(asio::buffer(data));
    if (error)
        m_state->gone = true;
}

awaitable<void> ScriptedConnection::sleep(std::chrono::milliseconds duration) {
    asio::steady_timer timer(m_state->server->io, duration);
    co_await timer.async_wait(as_result);
}

void ScriptedConnection::close() {
    error_code ignored;
    m_state->link->socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_state->link->socket().close(ignored);
    m_state->gone = true;
}

void ScriptedConnection::reset() {
    error_code ignored;
    // What the script wrote goes out first: Nagle may still hold a small last frame (a
    // close frame right after the 101), and a zero linger would discard it unsent.
    m_state->link->socket().set_option(tcp::no_delay(true), ignored);
    // Zero linger makes the close send a reset instead of an orderly end, so it must be set first.
    m_state->link->socket().set_option(asio::socket_base::linger(true, 0), ignored);
    m_state->link->socket().close(ignored);
    m_state->gone = true;
}

WsTestServer::WsTestServer(ServerTransport transport, std::optional<TlsFiles> tls)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->transport = transport;
    if (transport == ServerTransport::Tls) {
        // With TLS the caller must pass the files, as tls is dereferenced below. Loading throws on
        // failure, before the thread is started.
        m_impl->tls_context.emplace(ssl::context::tls_server);
        m_impl->tls_context->use_certificate_chain_file(tls->certificate_chain.string());
        m_impl->tls_context->use_private_key_file(tls->private_key.string(), ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, which is read back after bind.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    // From here the system queues clients, so one can connect as soon as the constructor returns.
    m_impl->acceptor.listen();
    m_port = m_impl->acceptor.local_endpoint().port();
    // Spawned before run starts, since run would return at once with no work.
    asio::co_spawn(m_impl->io, m_impl->accept_loop(), [](std::exception_ptr) {});
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

WsTestServer::~WsTestServer() {
    // Stops without finishing suspended scripts, so a stalled one cannot delay the test. The join
    // must come before m_impl is freed, because the thread uses it.
    m_impl->io.stop();
    m_impl->thread.join();
}

std::string WsTestServer::server_url(std::string_view host) const {
    const char* scheme = m_impl->transport == ServerTransport::Tls ? "https://" : "http://";
    return scheme + std::string(host) + ":" + std::to_string(m_port);
}

// Replaces the whole list. A connection picks its script after its handshake, so call this before
// the client connects.
void WsTestServer::set_scripts(std::vector<Script> scripts) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->scripts = std::move(scripts);
}

std::vector<ConnectionRecord> WsTestServer::connections() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->records;
}

bool WsTestServer::wait_until(const std::function<bool(const std::vector<ConnectionRecord>&)>& done,
                              std::chrono::milliseconds timeout) const {
    // The predicate runs with the mutex held, so it must not call connections or set_scripts on
    // this server. It is checked once before waiting, and the result is false if it still fails at
    // the timeout.
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return done(m_impl->records); });
}

bool make_test_certificates(const std::filesystem::path& folder) {
    const std::string command =
        "sh '" QUILLET_TEST_CERTIFICATE_SCRIPT "' '" + folder.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Skips everything up to and including the first text frame: text, binary, text, close gives
// binary, text, close. Without a text frame the result is empty.
std::vector<RecordedFrame> frames_after_configuration(const ConnectionRecord& c) {
    auto first_text = std::find_if(c.frames.begin(), c.frames.end(),
                                   [](const RecordedFrame& f) { return f.is_text(); });
    if (first_text == c.frames.end())
        return {};
    return {std::next(first_text), c.frames.end()};
}

}  // namespace quillet::testing
