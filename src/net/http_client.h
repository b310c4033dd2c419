#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace quillet::net {

// Receives a successful reply's body piece by piece; `total` is the announced length when
// the server gave one. An error ends the exchange with that error.
using BodyChunkHandler =
    std::function<ErrorOr<void>(std::string_view chunk, std::optional<std::uint64_t> total)>;

enum class HttpMethod { Get, Post };

// A sensitive header's value never shows in errors or logs (bearer tokens).
enum class HeaderPrivacy { Plain, Sensitive };

struct HttpHeader {
    std::string name;
    std::string value;
    HeaderPrivacy privacy = HeaderPrivacy::Plain;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<HttpHeader> headers;
    // Sent with POST only.
    std::string body;
};

struct HttpResponse {
    int status = 0;
    // The reason phrase of the status line ("Unauthorized"); empty when the server sent none.
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    // An error when the body could not be read whole (connection lost, time-out, too large).
    ErrorOr<std::string> body = std::string();

    [[nodiscard]] bool is_success() const { return status >= 200 && status <= 299; }
    // "401 Unauthorized", or just "401" without a reason phrase.
    [[nodiscard]] std::string status_line() const;
};

// One HTTP/1.1 client for one call: TLS peers are always verified, against the file named
// by SSL_CERT_FILE when that is set; redirects are not followed; only http and https.
class HttpClient {
  public:
    // `timeout` bounds the whole exchange, body included; zero means no limit.
    [[nodiscard]] static ErrorOr<HttpClient> create(std::chrono::milliseconds timeout = {});

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Replies whose body would pass this size fail to read (default 64 MiB).
    void set_max_body_size(std::size_t bytes) { m_max_body_size = bytes; }
    // A successful reply's body goes to `handler` instead of the response (which keeps an
    // empty body); other replies are kept as usual.
    void set_body_handler(BodyChunkHandler handler) { m_body_handler = std::move(handler); }
    // Ends the exchange when less than `bytes_per_second` arrive over `period`.
    void set_low_speed_limit(std::size_t bytes_per_second, std::chrono::seconds period) {
        m_low_speed_bytes = bytes_per_second;
        m_low_speed_period = period;
    }

    // Sends the request and reads the reply. An error means that no status line and headers
    // arrived: the request could not be built or sent (address, DNS, connection, TLS, time
    // limit). A reply whose body fails to arrive is a response with an erroneous `body`.
    // Asking `stop` to stop ends the exchange within about a second, as a failure.
    [[nodiscard]] ErrorOr<HttpResponse> send(const HttpRequest& request, std::stop_token stop = {});

  private:
    struct Handle;
    explicit HttpClient(std::unique_ptr<Handle> handle, std::chrono::milliseconds timeout);

    std::unique_ptr<Handle> m_handle;
    std::chrono::milliseconds m_timeout;
    std::size_t m_max_body_size = 64u << 20;
    BodyChunkHandler m_body_handler;
    std::size_t m_low_speed_bytes = 0;
    std::chrono::seconds m_low_speed_period{0};
};

}  // namespace quillet::net
