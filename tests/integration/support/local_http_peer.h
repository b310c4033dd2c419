/*
 * Answers HTTP requests on the loopback interface with replies queued by the test, and makes the
 * certificates needed to do so over TLS. The test's thread queues replies and reads back requests,
 * while one background thread accepts a connection, reads one request, sends one reply and closes;
 * the two threads share the queue and the request list under one mutex. Connections are handled
 * one after the other, so replies go out in the order in which connections are accepted. A pipe
 * wakes the background thread from its waits when the peer is destroyed.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {

// A scripted HTTP/1.1 server on 127.0.0.1, plain or TLS, for one test. Each connection
// takes the next scripted reply (raw bytes), or a 404 when the script is used up, and the
// raw bytes of every request are kept for the test to compare.
class LocalHttpPeer {
  public:
    enum class After { Close, Hang };
    // Raw bytes to send; then the connection closes, or stays silent until the client goes.
    struct Reply {
        std::string raw;
        After after = After::Close;
    };

    struct TlsFiles {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    // Once this returns, clients can connect: the kernel queues connections even before the thread
    // reaches its first accept. The files behind `tls` are loaded here, so the pointer need not
    // outlive the call; null means plain HTTP.
    explicit LocalHttpPeer(const TlsFiles* tls = nullptr) {
        // SSL_write has no MSG_NOSIGNAL: a client that hangs up mid-reply (a refused,
        // oversized download) must cost the peer an EPIPE, not the test process.
        std::signal(SIGPIPE, SIG_IGN);
        if (tls) {
            m_tls = SSL_CTX_new(TLS_server_method());
            if (!m_tls ||
                SSL_CTX_use_certificate_chain_file(m_tls, tls->certificate.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(m_tls, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("test peer: cannot load the TLS certificate");
        }
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed sin_port asks the kernel for a free port, and getsockname() writes the chosen
        // one back into this struct.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("test peer: cannot listen");
        m_port = ntohs(address.sin_port);
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            throw std::runtime_error("test peer: pipe");
        // Started last, because serve() uses the listener, the pipe and the TLS context without a
        // lock.
        m_thread = std::thread([this] { serve(); });
    }

    ~LocalHttpPeer() {
        // The order matters: the flag and the byte in the pipe end the thread's wait in poll(),
        // and the join comes before the closes because the thread still uses these descriptors,
        // whose numbers could otherwise be reused.
        m_stopping = true;
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        ::close(m_listener);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        if (m_tls)
            SSL_CTX_free(m_tls);
    }

    LocalHttpPeer(const LocalHttpPeer&) = delete;
    LocalHttpPeer& operator=(const LocalHttpPeer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] std::string base_url() const {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
    }

    // May be called while the peer runs, but before the request it is meant for arrives, or that
    // request gets the 404.
    void script(Reply reply) {
        std::lock_guard lock(m_mutex);
        m_script.push_back(std::move(reply));
    }

    // A complete reply with a Content-Length.
    // Bytes sent as they are (a broken or cut reply), then the connection is closed.
    static Reply raw(std::string bytes) { return {std::move(bytes)}; }

    // The length is counted in bytes from the body, e.g. 2 for "{}". The Connection header matches
    // handle(), which serves one request per connection.
    static Reply reply(int status, const std::string& reason, const std::string& body,
                       const std::string& content_type = "application/json") {
        return {"HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " +
                content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body};
    }

    // Returns a copy, as the server thread may be appending. A request is stored before its reply
    // is sent, so a client that has its reply finds its request here.
    [[nodiscard]] std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

  private:
    // Waits until `fd` is readable or the peer stops; false when stopping.
    bool wait_readable(int fd) const {
        // The byte in the pipe is not read back, so once written it ends this wait and the later
        // ones too.
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        while (!m_stopping) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return false;
            if (fds[1].revents)
                return false;
            // A hang-up or an error counts as readable as well; the caller's next read then
            // reports it, where ignoring it would make this loop spin.
            if (fds[0].revents)
                return true;
        }
        return false;
    }

    void serve() {
        while (wait_readable(m_listener)) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            handle(connection);
            ::close(connection);
        }
    }

    // The caller closes `connection`; this method owns just the SSL object made on top of it.
    void handle(int connection) {
        SSL* tls = nullptr;
        if (m_tls) {
            tls = SSL_new(m_tls);
            SSL_set_fd(tls, connection);
            if (SSL_accept(tls) != 1) {
                // The client refused our certificate: no request arrived.
                SSL_free(tls);
                // OpenSSL's error queue belongs to the thread, which goes on to serve later
                // connections. Returning here also leaves the script untouched, so the next
                // connection gets the reply.
                ERR_clear_error();
                return;
            }
        }
        auto receive = [&](char* buffer, int size) -> int {
            // OpenSSL may hold decrypted bytes that have already left the socket. poll() cannot
            // see them, so waiting first could block although data is there.
            if (tls && SSL_pending(tls) > 0)
                return SSL_read(tls, buffer, size);
            if (!wait_readable(connection))
                return -1;
            return tls ? SSL_read(tls, buffer, size)
                       : static_cast<int>(::recv(connection, buffer, size, 0));
        };
        std::string request;
        std::size_t expected = std::string::npos;
        char buffer[16384];
        // npos means that the headers are not complete yet. A client that leaves early, or a
        // stopping peer, ends the loop too, and what has arrived so far is still recorded and uses
        // up a reply.
        while (expected == std::string::npos || request.size() < expected) {
            const int got = receive(buffer, sizeof buffer);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
            // Searches the whole request, since the blank line may be split across two reads.
            const auto end = request.find("\r\n\r\n");
            // With the blank line at offset 100 and a Content-Length of 20, the request is
            // complete at 100 + 4 + 20 = 124 bytes.
            if (expected == std::string::npos && end != std::string::npos)
                expected = end + 4 + content_length(request.substr(0, end));
        }
        Reply reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
        {
            // The lock ends before sending, so a slow client or a hanging reply does not block
            // script() and requests().
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            if (!m_script.empty()) {
                reply = std::move(m_script.front());
                m_script.pop_front();
            }
        }
        std::size_t sent = 0;
        while (sent < reply.raw.size()) {
            // The cap keeps the size within an int, as SSL_write() needs. A reply of 150000 bytes
            // is offered as 65536, 65536 and 18928 if each write takes its whole chunk.
            const int chunk =
                static_cast<int>(std::min<std::size_t>(reply.raw.size() - sent, 1 << 16));
            const int wrote = tls ? SSL_write(tls, reply.raw.data() + sent, chunk)
                                  : static_cast<int>(::send(connection, reply.raw.data() + sent,
                                                            chunk, MSG_NOSIGNAL));
            if (wrote <= 0)
                break;
            sent += static_cast<std::size_t>(wrote);
        }
        if (reply.after == After::Hang) {
            // Silent until the client gives up and closes, or the peer stops.
            char ignored[256];
            while (wait_readable(connection) && ::recv(connection, ignored, sizeof ignored, 0) > 0) {
            }
        }
        if (tls) {
            SSL_shutdown(tls);
            SSL_free(tls);
        }
    }

    // `head` ends before the blank line. Matching in lower case accepts any spelling of the name,
    // and the leading line break keeps the match at the start of a header line. Without the header
    // the body counts as empty.
    static std::size_t content_length(const std::string& head) {
        std::string lower = head;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos)
            return 0;
        // 17 is the length of the search text: 2 for the line break, 14 for the name, 1 for the
        // colon. strtoul() skips the space after it and stops at the line's end.
        return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    }

    SSL_CTX* m_tls = nullptr;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::deque<Reply> m_script;
    std::vector<std::string> m_requests;
};

// A throw-away certificate authority and a certificate for 127.0.0.1 signed by it, made
// with the openssl command in `folder`.
struct TestCertificates {
    std::filesystem::path ca;
    LocalHttpPeer::TlsFiles server;

    // The folder must exist, and its path and `name` must hold no single quote, since both are
    // pasted into quoted shell arguments. Different names let several authorities share one
    // folder.
    static TestCertificates make(const std::filesystem::path& folder,
                                 const std::string& name = "test") {
        const std::string dir = folder.string() + "/";
        const std::string ca_key = dir + name + "-ca.key", ca = dir + name + "-ca.pem";
        const std::string key = dir + name + "-server.key", csr = dir + name + "-server.csr";
        const std::string cert = dir + name + "-server.pem", ext = dir + name + "-server.ext";
        const std::string quiet = " >/dev/null 2>&1";
        {
            std::FILE* file = std::fopen(ext.c_str(), "w");
            // Clients that connect by address look for it among the subject's alternative names,
            // so the common name alone would not do.
            std::fputs("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n", file);
            std::fclose(file);
        }
        // Run in this order, since each step needs the files of earlier ones: the self-signed
        // authority, the server's key and signing request, then the signature that adds the
        // extensions.
        const std::string commands[] = {
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj "
            "'/CN=Quillet " +
                name + " CA' -keyout '" + ca_key + "' -out '" + ca + "'",
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
            "'/CN=127.0.0.1' -keyout '" +
                key + "' -out '" + csr + "'",
            "openssl x509 -req -days 2 -in '" + csr + "' -CA '" + ca + "' -CAkey '" + ca_key +
                "' -CAcreateserial -extfile '" + ext + "' -out '" + cert + "'",
        };
        for (const auto& command : commands) {
            if (std::system((command + quiet).c_str()) != 0)
                throw std::runtime_error("openssl failed: " + command);
        }
        return {ca, {cert, key}};
    }
};

}  // namespace quillet::testing
