/*
 * Plays the browser in the sign-in tests over plain loopback sockets and reads back what the
 * application logged. A test takes the opened address, gets the listener's port and the state from
 * it, and sends a callback request whose reply it can check. BrowserConnection can also be used
 * directly for connections that stay silent or send broken bytes.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace quillet::testing {

// What the address bar of a browser would hold, decoded.
inline std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "%", otherwise it is kept as it is: "%2F" becomes "/",
        // while a final "%2" stays. A "+" is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The decoded value of a parameter of an address's query ("" when absent).
inline std::string url_parameter(std::string_view url, std::string_view name) {
    // The leading "?" or "&" and the closing "=" match whole names only, so "code" does not find
    // "code_challenge".
    const std::string key = "?" + std::string(name) + "=", other = "&" + std::string(name) + "=";
    auto at = url.find(key);
    if (at == std::string_view::npos)
        at = url.find(other);
    if (at == std::string_view::npos)
        return "";
    // Both keys have the same length, so this is right whichever was found.
    const auto start = at + key.size();
    // For the last parameter find() gives npos, and substr() then takes all that is left.
    return percent_decode(url.substr(start, url.find('&', start) - start));
}

// A browser's side of one connection to 127.0.0.1:port: connects, sends `request` (which
// may be nothing), and reads the reply until the listener closes (at most 10 s).
struct BrowserConnection {
    // Stays -1 when the connection is refused; sending then does nothing and reading returns "".
    int fd = -1;

    explicit BrowserConnection(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
        // The limit applies to each recv, so a listener that never closes cannot hang the test.
        timeval limit{10, 0};
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~BrowserConnection() {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice.
    BrowserConnection(const BrowserConnection&) = delete;
    BrowserConnection& operator=(const BrowserConnection&) = delete;

    [[nodiscard]] bool connected() const { return fd >= 0; }

    void send(std::string_view bytes) const {
        // The listener may have closed already; without MSG_NOSIGNAL the resulting SIGPIPE would
        // end the test process.
        if (fd >= 0)
            (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    [[nodiscard]] std::string read_reply() const {
        std::string reply;
        char buffer[4096];
        for (;;) {
            const auto got = fd >= 0 ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
            if (got <= 0)
                return reply;
            reply.append(buffer, static_cast<std::size_t>(got));
        }
    }
};

// One request to the redirect address with this query; the reply as the browser got it.
inline std::string visit_callback(std::uint16_t port, const std::string& query,
                                  const std::string& path = "/callback") {
    BrowserConnection connection(port);
    connection.send("GET " + path + "?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\nAccept: text/html\r\n\r\n");
    return connection.read_reply();
}

inline std::uint16_t redirect_port(const std::string& authorization_url) {
    const std::string redirect = url_parameter(authorization_url, "redirect_uri");
    const auto colon = redirect.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(redirect.substr(colon + 1)));
}

// Drops each line's prefix up to the first "] ". A log that does not exist yet gives an empty
// list.
inline std::vector<std::string> log_messages(const std::filesystem::path& home) {
    std::ifstream file(home / ".local" / "state" / "quillet" / "app.log");
    std::vector<std::string> messages;
    for (std::string line; std::getline(file, line);)
        messages.push_back(line.substr(line.find("] ") + 2));
    return messages;
}

}  // namespace quillet::testing
