/*
 * Drives the WebSocket client against a scripted server on the local machine and checks both ends.
 * A test gives the server a script, runs a client coroutine to its end on the test thread, and
 * compares the events the client saw with the frames the server recorded. The server works on its
 * own thread, so a test waits until the record is marked ended before reading its frames. Client
 * coroutines use EXPECT with an explicit co_return, because ASSERT expands to a plain return,
 * which a coroutine may not contain.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/websocket.h"
#include "stt_fixture.h"

namespace quillet::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::WebSocketConnection;

class WebSocket : public IsolatedHome {
  protected:
    // Runs the client coroutine on the test thread until it ends. It runs on a strand, as the
    // session does: the connection then shares it, and a send starts its write at once.
    template <typename Body>
    void run(Body body) {
        asio::io_context io;
        bool done = false;
        // co_spawn keeps the moved body alive while its coroutine runs, so the lambda's captures
        // stay valid across suspensions. An exception that leaves the body is rethrown here, comes
        // out of run_for and fails the test.
        asio::co_spawn(asio::make_strand(io), std::move(body), [&](std::exception_ptr error) {
            if (error)
                std::rethrow_exception(error);
            done = true;
            io.stop();
        });
        // If the body is still waiting after 20 seconds, done stays false and the assertion below
        // fails instead of the test hanging.
        io.run_for(20s);
        ASSERT_TRUE(done);
    }

    // Every event until (and with) the ending.
    static asio::awaitable<std::vector<net::WebSocketEvent>> all_events(WebSocketConnection& ws) {
        std::vector<net::WebSocketEvent> events;
        for (;;) {
            auto event = co_await ws.events().receive();
            if (!event)
                break;
            // Whatever is not a message counts as the ending; it is stored like the rest, so it
            // becomes the last element.
            const bool ending = !std::holds_alternative<net::WebSocketMessage>(*event);
            events.push_back(std::move(*event));
            if (ending)
                break;
        }
        co_return events;
    }
};

// The server sends a ping, a text, a binary and a long text message, then a close. The client must
// report four events, since the ping is answered without becoming one.
TEST_F(WebSocket, DeliversMessagesAndTheCloseFrameAndAnswersPings) {
    WsTestServer server;
    server.set_script([](ScriptedConnection& c) -> asio::awaitable<void> {
        const bool accepted = co_await c.accept();
        if (!accepted)
            co_return;
        co_await c.send_ping("are you there");
        const std::function<bool(const RecordedFrame&)> is_pong = [](const RecordedFrame& f) {
            return f.opcode == PONG;
        };
        co_await c.read_until(is_pong);
        co_await c.send_text("가나");
        // The explicit length is needed: the first byte is NUL, and building from the literal
        // alone would give an empty string.
        const std::string two_bytes("\x00\x01", 2);
        co_await c.send_binary(two_bytes);
        // 70,000 bytes exceed 65,535, so frame_bytes uses its 64-bit length form.
        const std::string long_text(70'000, 'x');
        co_await c.send_text(long_text);
        co_await c.send_close(4001, "expired");
    });
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/stt?token=t";
    run([&]() -> asio::awaitable<void> {
        auto ws = co_await WebSocketConnection::connect(url);
        // The streamed message is evaluated only when the check fails, so error() is not called on
        // a successful result.
        EXPECT_TRUE(ws.has_value()) << ws.error().to_string();
        if (!ws.has_value())
            co_return;
        auto events = co_await all_events(*ws.value());
        EXPECT_EQ(events.size(), 4u);
        if (events.size() != 4u)
            co_return;
        // std::get throws when the event has another type; run passes that exception on and the
        // test fails.
        auto& text = std::get<net::WebSocketMessage>(events[0]);
        EXPECT_EQ(text.kind, net::MessageKind::Text);
        EXPECT_EQ(text.payload, "가나");
        auto& binary = std::get<net::WebSocketMessage>(events[1]);
        EXPECT_EQ(binary.kind, net::MessageKind::Binary);
        EXPECT_EQ(binary.payload, std::string("\x00\x01", 2));
        EXPECT_EQ(std::get<net::WebSocketMessage>(events[2]).payload.size(), 70'000u);
        auto& closed = std::get<net::WebSocketClosed>(events[3]);
        EXPECT_EQ(closed.code, 4001);
        EXPECT_EQ(closed.reason, "expired");
    });
    // The server sets ended only after it has finished reading from the connection, so the copy
    // taken next holds all recorded frames.
    ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }));
    const auto record = server.connections()[0];
    ASSERT_GE(record.frames.size(), 2u);
    EXPECT_EQ(record.frames[0].opcode, PONG);
    EXPECT_EQ(record.frames[0].payload, "are you there");
    // The WebSocket layer answers the server's close; it is the only close frame sent.
    EXPECT_EQ(record.frames.back().opcode, CLOSE);
}

// No script is set, so the server accepts the upgrade and then only reads and records until the
// client closes.
TEST_F(WebSocket, SendsFramesWholeAndMaskedAndClosesWithCodeAndReason) {
    WsTestServer server;
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port());
    run([&]() -> asio::awaitable<void> {
        auto ws = co_await WebSocketConnection::connect(url);
        EXPECT_TRUE(ws.has_value());
        if (!ws.has_value())
            co_return;
        const std::vector<std::uint8_t> big(9600, 0);
        EXPECT_TRUE((co_await ws.value()->send_binary(big)).has_value());
        EXPECT_TRUE((co_await ws.value()->send_text("")).has_value());
        EXPECT_TRUE((co_await ws.value()->close(1000, "bye")).has_value());
    });
    ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }));
    const auto record = server.connections()[0];
    EXPECT_EQ(record.target, "/");
    ASSERT_EQ(record.frames.size(), 3u);
    for (const auto& frame : record.frames) {
        EXPECT_TRUE(frame.fin);
        // RFC 6455 requires a client to mask the frames it sends; the recorded payloads are
        // already unmasked.
        EXPECT_TRUE(frame.masked);
    }
    EXPECT_EQ(record.frames[0].opcode, BINARY);
    EXPECT_EQ(record.frames[0].payload, std::string(9600, '\0'));
    EXPECT_EQ(record.frames[1].opcode, TEXT);
    EXPECT_EQ(record.frames[1].payload, "");
    EXPECT_EQ(record.frames[2].opcode, CLOSE);
    // A close payload is the code in big-endian order followed by the reason: 1000 is 0x03E8, so 2
    // + 3 = 5 bytes.
    EXPECT_EQ(record.frames[2].payload, std::string("\x03\xE8", 2) + "bye");
}

// The server closes with a reason and resets the socket before our next write. The write is
// made to fail first: this test's thread does not look at the socket until the reset is
// there, and the send starts its write before the reader can hear of the arrival, so the
// close frame still waits unread when the write meets the reset. The reason must survive,
// over plain TCP and TLS.
TEST_F(WebSocket, AWriteThatMeetsTheResetLeavesTheCloseFrameToTheReader) {
    for (const auto transport : {ServerTransport::Plain, ServerTransport::Tls}) {
        const bool tls = transport == ServerTransport::Tls;
        SCOPED_TRACE(tls ? "tls" : "plain");
        WsTestServer server(transport, tls ? std::optional(server_tls_files()) : std::nullopt);
        // Written on the server thread and read on the test thread, hence atomic.
        std::atomic<bool> reset{false};
        server.set_script([&reset](ScriptedConnection& c) -> asio::awaitable<void> {
            const bool accepted = co_await c.accept();
            if (!accepted)
                co_return;
            co_await c.send_close(4001, "expired");
            c.reset();
            reset = true;
        });
        const std::string url = std::string(tls ? "wss://localhost:" : "ws://127.0.0.1:") +
                                std::to_string(server.port()) + "/stt";
        run([&]() -> asio::awaitable<void> {
            auto ws = co_await WebSocketConnection::connect(url);
            EXPECT_TRUE(ws.has_value()) << ws.error().to_string();
            if (!ws.has_value())
                co_return;
            // Blocking on purpose: the connection's reader must not run before the write.
            while (!reset)
                std::this_thread::sleep_for(5ms);
            // The flag is set once the server has closed its socket; the pause leaves time for the
            // reset to reach the client's socket.
            std::this_thread::sleep_for(50ms);
            const std::vector<std::uint8_t> audio(3200, 0);
            const auto sent = co_await ws.value()->send_binary(audio);
            EXPECT_TRUE(sent.is_error());
            auto events = co_await all_events(*ws.value());
            // Only the close may be reported: the failed write must not add an event or take its
            // place.
            EXPECT_EQ(events.size(), 1u);
            if (events.empty())
                co_return;
            const auto* closed = std::get_if<net::WebSocketClosed>(&events.back());
            EXPECT_TRUE(closed != nullptr) << "the ending was event #" << events.back().index();
            if (closed) {
                EXPECT_EQ(closed->code, 4001);
                EXPECT_EQ(closed->reason, "expired");
            }
        });
    }
}

// The server reads the request and leaves it unanswered, so the timeout has to end connect.
TEST_F(WebSocket, ATimeLimitEndsAnUnansweredUpgrade) {
    WsTestServer server;
    server.set_script([](ScriptedConnection& c) { return c.read_request_and_stall(); });
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/stt";
    run([&]() -> asio::awaitable<void> {
        const auto started = std::chrono::steady_clock::now();
        const net::ConnectOptions options{.timeout = 200ms};
        auto ws = co_await WebSocketConnection::connect(url, options);
        EXPECT_TRUE(ws.is_error());
        if (ws.is_error()) {
            EXPECT_EQ(ws.error().to_string(), "connection timed out");
        }
        // The lower bound shows that connect waited for its limit and did not fail early; run's 20
        // seconds bound it from above.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    });
}

}  // namespace
}  // namespace quillet::testing
