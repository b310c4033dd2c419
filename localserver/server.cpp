/*
 * Listens on the loopback interface and serves each connection as a coroutine. Server::run()
 * starts accept_connections(), which gives a new socket its own strand and a serve_connection().
 * That loop turns HTTP requests into calls of Routes::handle() or, for a WebSocket upgrade with a
 * valid session token, hands over to speech_session(), which leases a recogniser and streams words
 * back. State holds what connections share, and the threads of run() all work on its one
 * io_context. The constructor binds and listens, so port() is valid before run(), which blocks
 * until stop().
 */
#include "server.h"

#include <csignal>
#include <iostream>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "recognizer.h"
#include "speech_protocol.h"

namespace quillet::localserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Makes an awaited operation return its error as the first element of a tuple instead of throwing
// it.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t MAX_BODY = 2u << 20;
// 1 MiB for one WebSocket message, about 32 seconds of 16-bit audio at 16 kHz.
constexpr std::size_t MAX_FRAME = 1u << 20;

std::string query_value(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == std::string_view::npos)
        return {};
    // A missing name yields an empty string, the same as a target without a query.
    auto fields = decode_form(target.substr(question + 1));
    return fields[std::string(name)];
}

}  // namespace

struct Server::State {
    explicit State(ServerOptions server_options)
        : options(std::move(server_options)),
          routes(accounts, options.service),
          pool(options.recognizers),
          acceptor(io),
          signals(io, SIGINT, SIGTERM) {}

    // The order of these members matters. Routes refers to accounts and is built from options, so
    // both come before it. Members are destroyed in reverse, so io goes before pool: coroutines
    // still suspended then give their leases back to a pool that exists.
    ServerOptions options;
    Accounts accounts;
    Routes routes;
    RecognizerPool pool;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::signal_set signals;
};

namespace {

using State = Server::State;
using Socket = websocket::stream<beast::tcp_stream>;

// Takes the text by reference, so the caller must keep it alive until the await ends. False means
// the connection is gone and the session should end.
asio::awaitable<bool> send_text(Socket& ws, const std::string& text) {
    ws.text(true);
    auto [error, sent] = co_await ws.async_write(asio::buffer(text), as_result);
    co_return !error;
}

asio::awaitable<void> refuse(Socket& ws, std::string_view code, std::string_view message,
                             websocket::close_code close) {
    (void)co_await send_text(ws, error_frame(code, message));
    (void)co_await ws.async_close(close, as_result);
}

// One speech session: configuration, audio, end marker, "finished".
asio::awaitable<void> speech_session(State& state, Socket& ws) {
    // The first message must be the configuration as text; each refusal below sends an error frame
    // and then closes with a fitting code.
    beast::flat_buffer buffer;
    auto [first_error, first_size] = co_await ws.async_read(buffer, as_result);
    if (first_error)
        co_return;
    if (!ws.got_text()) {
        co_await refuse(ws, "no_config", "설정 메시지보다 오디오가 먼저 왔어요",
                        websocket::close_code::policy_error);
        co_return;
    }
    auto parsed = parse_speech_config(beast::buffers_to_string(buffer.data()));
    // async_read() appends to the buffer, so each message is consumed before the next read.
    buffer.consume(buffer.size());
    if (!parsed.config) {
        co_await refuse(ws, "bad_config", parsed.error, websocket::close_code::bad_payload);
        co_return;
    }
    if (!hints_allow_english(parsed.config->language_hints)) {
        co_await refuse(ws, "unsupported_language",
                        "로컬 서버는 영어만 알아들어요. 설정의 언어에서 English를 선택해 주세요.",
                        websocket::close_code::normal);
        co_return;
    }
    // Held by this coroutine until it ends, so each co_return below gives the recogniser back
    // through the lease's destructor.
    auto recognizer = state.pool.acquire();
    if (!recognizer) {
        co_await refuse(ws, "busy",
                        "로컬 서버가 다른 받아쓰기로 바빠요. 잠시 후 다시 시도해 주세요.",
                        websocket::close_code::try_again_later);
        co_return;
    }
    // The recogniser is freshly created or reset at this point, which set_terms() requires.
    const std::size_t weighted = recognizer->set_terms(parsed.config->terms);
    if (state.options.service.verbose)
        std::cout << "[localserver] stt: 세션 시작 (용어 " << parsed.config->terms.size()
                  << "개 중 " << weighted << "개 가중)" << std::endl;

    bool has_text = false;
    std::vector<std::int16_t> samples;
    std::string leftover;  // an odd byte waiting for its pair
    // The lambda's coroutine uses its captures by reference; it is a named local so that it
    // outlives each awaited call. No words means nothing is sent, which counts as success.
    auto send_words = [&](const std::vector<RecognizedWord>& words) -> asio::awaitable<bool> {
        if (words.empty())
            co_return true;
        // Built before has_text changes, so the first frame with words still sees false.
        const std::string frame = final_tokens_frame(words, has_text);
        const bool ok = co_await send_text(ws, frame);
        has_text = true;
        co_return ok;
    };
    // Runs until a read fails, which includes the client's close; the end marker alone does not
    // leave the loop.
    for (;;) {
        auto [error, size] = co_await ws.async_read(buffer, as_result);
        if (error)
            break;
        std::string payload = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (ws.got_binary()) {
            // A message may split a sample: 5 bytes give 2 samples and leave 1 byte, and 3 more
            // bytes then complete 2 further samples.
            leftover += payload;
            samples.resize(leftover.size() / 2);
            // Samples are little-endian, so bytes 0x34 0x12 make 0x1234. The unsigned casts keep a
            // low byte of 0x80 or more from spreading its sign over the high one.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int16_t>(
                    static_cast<std::uint8_t>(leftover[2 * i]) |
                    (static_cast<std::uint8_t>(leftover[2 * i + 1]) << 8));
            leftover.erase(0, samples.size() * 2);
            auto events = recognizer->feed(samples);
            for (const auto& words : events.utterances) {
                const bool sent = co_await send_words(words);
                if (!sent)
                    co_return;
            }
            // feed() sets no partial when an utterance has just ended, so an interim frame does
            // not follow the final words of the same block.
            if (events.partial) {
                const std::string frame = interim_tokens_frame(*events.partial, has_text);
                const bool sent = co_await send_text(ws, frame);
                if (!sent)
                    co_return;
            }
        } else if (payload.empty()) {
            // End of audio: what is still under way, then the end of the stream.
            const std::vector<RecognizedWord> rest = recognizer->finish();
            const bool rest_sent = co_await send_words(rest);
            if (!rest_sent)
                co_return;
            const std::string frame = finished_frame();
            const bool finished_sent = co_await send_text(ws, frame);
            if (!finished_sent)
                co_return;
        }
        // Any other text frame is a keepalive.
    }
}

asio::awaitable<void> serve_connection(State& state, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Lives outside the loop because a read may already fetch the start of the next request; a new
    // buffer for each turn would lose it.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser handles one message, so each turn of the loop needs its own.
        http::request_parser<http::string_body> parser;
        parser.body_limit(MAX_BODY);
        parser.header_limit(16 * 1024);
        // One limit of 30 seconds covers the wait for a request, reading it and writing the reply;
        // the next turn renews it.
        stream.expires_after(30s);
        auto [error, size] = co_await http::async_read(stream, buffer, parser, as_result);
        if (error)
            co_return;
        auto request = parser.release();
        if (websocket::is_upgrade(request)) {
            // The WebSocket stream brings its own timeouts, and the two kinds must not run
            // together.
            stream.expires_never();
            Socket ws(std::move(stream));
            // 30 seconds for the handshake and 60 without traffic; false means no pings are sent,
            // so a quiet client has to send keepalive frames itself.
            ws.set_option(websocket::stream_base::timeout{30s, 60s, false});
            ws.read_message_max(MAX_FRAME);
            const std::string target(request.target());
            // The handshake is completed before the path and token are checked, so that a refusal
            // can reach the client as a close code.
            auto [accept_error] = co_await ws.async_accept(request, as_result);
            if (accept_error)
                co_return;
            if (target.substr(0, target.find('?')) != "/stt" ||
                !state.accounts.is_session(query_value(target, "token"))) {
                // The client's configuration is read first, so that it meets the close, not a
                // connection already gone.
                beast::flat_buffer ignored;
                (void)co_await ws.async_read(ignored, as_result);
                (void)co_await ws.async_close(
                    websocket::close_reason(static_cast<websocket::close_code>(4001),
                                            "unauthorized"),
                    as_result);
                co_return;
            }
            co_await speech_session(state, ws);
            co_return;
        }
        HttpRequestData data;
        data.method = std::string(request.method_string());
        data.target = std::string(request.target());
        for (const auto& field : request) {
            std::string name(field.name_string());
            // Routes looks headers up in lower case, while clients may spell them in other ways.
            // Of repeated headers the last one stays.
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            data.headers[name] = std::string(field.value());
        }
        data.body = request.body();
        const HttpReplyData reply = state.routes.handle(data);
        http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                                   request.version()};
        response.set(http::field::server, "quillet-localserver");
        response.set(http::field::content_type, reply.content_type);
        for (const auto& [name, value] : reply.headers)
            response.set(name, value);
        response.keep_alive(request.keep_alive());
        response.body() = reply.body;
        // Sets the length from the body, so it has to follow the assignment above.
        response.prepare_payload();
        auto [write_error, written] = co_await http::async_write(stream, response, as_result);
        if (write_error || !response.keep_alive())
            break;
    }
    beast::error_code ignored;
    // Closes the sending half to mark the end of the last reply; the socket itself closes when the
    // stream is destroyed.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_connections(State& state) {
    for (;;) {
        // With a strand for each connection, its handlers do not run at the same time on two
        // threads, while separate connections still run in parallel.
        auto [error, socket] =
            co_await state.acceptor.async_accept(asio::make_strand(state.io), as_result);
        // The acceptor was closed, as stop() does. Other errors concern a single connection
        // attempt, so the loop goes on.
        if (error == asio::error::operation_aborted)
            co_return;
        if (error)
            continue;
        asio::co_spawn(socket.get_executor(), serve_connection(state, std::move(socket)),
                       asio::detached);
    }
}

}  // namespace

// Port 0 lets the system choose a free one. A failure, such as a port in use, throws here before
// run() is reached. Address reuse is set before bind(), where it takes effect, and lets a restart
// bind while old connections are still winding down.
Server::Server(ServerOptions options) : m_state(std::make_unique<State>(std::move(options))) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), m_state->options.port);
    m_state->acceptor.open(endpoint.protocol());
    m_state->acceptor.set_option(asio::socket_base::reuse_address(true));
    m_state->acceptor.bind(endpoint);
    m_state->acceptor.listen();
}

// Defined here because the unique_ptr needs the complete State to delete it.
Server::~Server() = default;

std::uint16_t Server::port() const {
    // Asks the socket and not the options, which may still say 0.
    return m_state->acceptor.local_endpoint().port();
}

void Server::run() {
    // The error is set when the wait is cancelled instead of a signal arriving.
    m_state->signals.async_wait([this](const boost::system::error_code& error, int) {
        if (!error)
            stop();
    });
    asio::co_spawn(m_state->io, accept_connections(*m_state), asio::detached);
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread runs the context too: 4 threads mean 3 started here.
    for (std::size_t i = 1; i < m_state->options.threads; ++i)
        threads.emplace_back([this] { m_state->io.run(); });
    m_state->io.run();
    for (auto& thread : threads)
        thread.join();
}

void Server::stop() {
    // Posted, so the work is done by a thread in run(). Closing the acceptor ends the pending
    // accept, and io.stop() makes each run() return without waiting for open connections.
    asio::post(m_state->io, [this] {
        boost::system::error_code ignored;
        m_state->acceptor.close(ignored);
        m_state->io.stop();
    });
}

}  // namespace quillet::localserver
