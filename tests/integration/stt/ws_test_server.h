#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

// A scriptable WebSocket server for tests, written from the protocol (not from the client's
// library), so that it checks what the client really puts on the wire. It records every
// request and frame it receives and lets a script answer, close, stall or reset.
// Scripts keep co_await out of if and while conditions: g++ 12 resumes such coroutines at a
// wrong frame address.
namespace quillet::testing {

using TestClock = std::chrono::steady_clock;

enum Opcode : std::uint8_t {
    CONTINUATION = 0x0,
    TEXT = 0x1,
    BINARY = 0x2,
    CLOSE = 0x8,
    PING = 0x9,
    PONG = 0xA,
};

struct RecordedFrame {
    std::uint8_t opcode = 0;
    bool fin = true;
    bool masked = false;
    std::string payload;
    TestClock::time_point at;

    [[nodiscard]] bool is_text() const { return opcode == TEXT; }
    [[nodiscard]] bool is_binary() const { return opcode == BINARY; }
};

struct ConnectionRecord {
    std::string request_line;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as received
    std::vector<RecordedFrame> frames;
    bool upgraded = false;
    bool ended = false;  // the connection is closed
    TestClock::time_point opened_at;
    TestClock::time_point ended_at;
};

enum class ServerTransport { Plain, Tls };

struct TlsFiles {
    std::filesystem::path certificate_chain;
    std::filesystem::path private_key;
};

class WsTestServer;
namespace detail {
struct ConnectionState;
}

// What a script can do with one accepted TCP connection. Runs on the server's thread.
class ScriptedConnection {
  public:
    explicit ScriptedConnection(std::shared_ptr<detail::ConnectionState> state);

    [[nodiscard]] std::size_t index() const;
    [[nodiscard]] bool close_sent() const;

    // Reads the upgrade request and answers 101; false when the client went away or the
    // request was no WebSocket upgrade.
    boost::asio::awaitable<bool> accept();
    // accept(), then read_configuration().
    boost::asio::awaitable<bool> open();
    // Reads the upgrade request and answers with this status, then closes.
    boost::asio::awaitable<void> refuse(int status, std::string reason);
    // Reads the request and never answers.
    boost::asio::awaitable<void> read_request_and_stall();

    // The next frame (recorded); nothing once the client went away.
    boost::asio::awaitable<std::optional<RecordedFrame>> next_frame();
    // Reads frames until one matches; false when the client went away first.
    boost::asio::awaitable<bool> read_until(std::function<bool(const RecordedFrame&)> match);
    // Reads until the end-of-audio marker (an empty text frame).
    boost::asio::awaitable<bool> read_until_end_of_audio();
    // Reads until the configuration message (the first text frame).
    boost::asio::awaitable<bool> read_configuration();

    boost::asio::awaitable<void> send_text(std::string_view text);
    boost::asio::awaitable<void> send_binary(std::string_view bytes);
    boost::asio::awaitable<void> send_ping(std::string_view payload);
    boost::asio::awaitable<void> send_close(std::uint16_t code, std::string_view reason);
    boost::asio::awaitable<void> send_close_without_code();
    // Bytes as they are, e.g. half a frame.
    boost::asio::awaitable<void> send_raw(std::string_view bytes);
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration);

    // Ends the TCP connection: with a FIN, or with a reset (RST).
    void close();
    void reset();

  private:
    friend class WsTestServer;
    std::shared_ptr<detail::ConnectionState> m_state;
};

using Script = std::function<boost::asio::awaitable<void>(ScriptedConnection&)>;

// Listens on 127.0.0.1 on a free port and runs one script per connection on its own
// thread. After the script returns the connection stays open, recording frames, until the
// client leaves (a close frame from the client is answered, then the socket closes).
class WsTestServer {
  public:
    explicit WsTestServer(ServerTransport transport = ServerTransport::Plain,
                          std::optional<TlsFiles> tls = std::nullopt);
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // The address a settings record would hold: "http://host:port" or "https://host:port".
    [[nodiscard]] std::string server_url(std::string_view host = "127.0.0.1") const;

    // The script for the connection with this index; the last one given serves all later
    // connections. Without any script a connection is accepted and only recorded.
    void set_scripts(std::vector<Script> scripts);
    void set_script(Script script) { set_scripts({std::move(script)}); }

    [[nodiscard]] std::vector<ConnectionRecord> connections() const;
    // Waits until the records satisfy the predicate; false after the timeout.
    bool wait_until(const std::function<bool(const std::vector<ConnectionRecord>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
    std::uint16_t m_port = 0;
};

// Writes a test CA, a server certificate for "localhost" signed by it, and an unrelated
// second CA into `folder` with the openssl tool: ca.pem, server.pem, server.key, other_ca.pem.
[[nodiscard]] bool make_test_certificates(const std::filesystem::path& folder);

// Helpers for assertions on recorded frames.
[[nodiscard]] std::vector<RecordedFrame> frames_after_configuration(const ConnectionRecord& c);

}  // namespace quillet::testing
