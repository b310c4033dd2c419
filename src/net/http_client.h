#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace quillet::net {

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
};

}  // namespace quillet::net
