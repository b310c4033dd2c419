/*
 * Decides by a non-blocking file lock whether this process is the first instance, and carries
 * launch messages over a Unix socket as one line of JSON each. claim() either keeps the lock and
 * listens, or connects, sends its message and waits for "ok\n". On the listening side
 * on_listener_ready gives each accepted client a Connection, which on_client_ready fills until a
 * newline comes, then answers and calls the handler. Both run from the GLib main loop, so nothing
 * is received before it runs, and a message that comes while no handler is set is acknowledged and
 * dropped.
 */
#include "platform/linux/unix_socket_single_instance.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/json.h"
#include "platform/linux/runtime_folder.h"

namespace quillet::platform::linux_desktop {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t MAX_MESSAGE_BYTES = 64 * 1024;
// A starting first instance takes its lock a moment before it listens.
constexpr auto CONNECT_PATIENCE = 5s;
constexpr auto CONNECT_RETRY = 50ms;
constexpr int ACK_TIMEOUT_MS = 5000;


// Reads errno, so call it before anything else can overwrite the failed call's value.
Error errno_error(const std::string& call) {
    return Error(call, std::strerror(errno));
}

ErrorOr<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating NUL must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 are refused.
    if (text.size() >= sizeof(address.sun_path))
        return Error("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The receiver cuts at the first newline, so the one added here marks the end of the message.
std::string encode_message(const LaunchMessage& message) {
    json::Json object = {{"args", message.args}, {"cwd", message.working_folder}};
    // Arguments are the user's own text; replace invalid UTF-8 rather than fail.
    return json::dump_replacing(object) + "\n";
}

// Only a line that is not a JSON object is rejected. Missing or wrongly typed fields keep their
// defaults, and args of ["a", 5, "b"] yield "a" and "b".
std::optional<LaunchMessage> decode_message(std::string_view line) {
    auto parsed = json::parse(line);
    if (parsed.is_error() || !parsed.value().is_object())
        return std::nullopt;
    const auto& object = parsed.value();
    LaunchMessage message;
    if (auto args = object.find("args"); args != object.end() && args->is_array()) {
        for (const auto& arg : *args) {
            if (arg.is_string())
                message.args.push_back(arg.get<std::string>());
        }
    }
    if (auto cwd = object.find("cwd"); cwd != object.end() && cwd->is_string())
        message.working_folder = cwd->get<std::string>();
    return message;
}

// One send may take only part: of 10 bytes with 4 sent, the next round offers the remaining 6.
// MSG_NOSIGNAL turns a peer that has gone into an error instead of a SIGPIPE that would end the
// process.
ErrorOr<void> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return errno_error("send");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

}  // namespace

struct UnixSocketSingleInstance::Impl {
    UniqueFd lock;
    UniqueFd listener;
    // 0 means no source; GLib's own ids are greater than zero.
    guint listener_source = 0;
    std::filesystem::path socket_path;
    std::function<void(LaunchMessage)> handler;

    // Lives on the heap from accept until on_client_ready deletes it.
    struct Connection {
        Impl* owner;
        UniqueFd fd;
        std::string buffer;
        guint source = 0;
    };

    // Call only with the lock held, since it removes whatever socket file is at the path.
    ErrorOr<void> listen() {
        auto address = TRY(socket_address(socket_path));
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd)
            return errno_error("socket");
        // A socket file left by a crashed instance: the lock proves nobody serves it.
        ::unlink(socket_path.c_str());
        // bind creates the socket file under the umask, so 0077 leaves group and others no access.
        // The mask belongs to the whole process and is put back at once.
        const mode_t old_mask = ::umask(0077);
        const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::umask(old_mask);
        if (bound != 0)
            return errno_error("bind " + socket_path.string());
        if (::listen(fd.get(), 8) != 0)
            return errno_error("listen");
        // Stored only after every step succeeded; the destructor takes a set listener as proof
        // that the socket file is this instance's.
        listener = std::move(fd);
        listener_source = g_unix_fd_add(listener.get(), G_IO_IN, &Impl::on_listener_ready, this);
        return {};
    }

    static gboolean on_listener_ready(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Several clients may be waiting on one wakeup; the listener is non-blocking, so accept4
        // fails once the queue is empty and ends the loop.
        for (;;) {
            UniqueFd client(::accept4(self->listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client)
                break;
            ucred peer{};
            socklen_t length = sizeof peer;
            // The kernel supplies the peer's uid, not the peer itself. A refused client is closed
            // as `client` goes out of scope.
            if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
                continue;
            auto* connection = new Connection{self, std::move(client), {}, 0};
            connection->source = g_unix_fd_add(connection->fd.get(), G_IO_IN, &Impl::on_client_ready, connection);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_client_ready(gint, GIOCondition, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::recv(connection->fd.get(), chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            // The message may come in pieces; what has been read stays in the buffer for the next
            // wakeup.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return G_SOURCE_CONTINUE;
            if (got > 0) {
                connection->buffer.append(chunk, static_cast<std::size_t>(got));
                const auto end = connection->buffer.find('\n');
                // The limit applies only while no newline has been found: 65536 bytes without one
                // still wait for more, 65537 end the connection.
                if (end == std::string::npos && connection->buffer.size() <= MAX_MESSAGE_BYTES)
                    continue;
                if (end != std::string::npos) {
                    auto message = decode_message(std::string_view(connection->buffer).substr(0, end));
                    // The answer goes out before the handler runs, so the sender does not wait for
                    // the handler's work. A line that cannot be decoded gets no answer, and the
                    // sender's claim() fails.
                    if (message) {
                        (void)send_all(connection->fd.get(), "ok\n");
                        if (connection->owner->handler)
                            connection->owner->handler(std::move(*message));
                    }
                }
            }
            // Done: a whole message, end of stream, an error or an oversized message.
            delete connection;
            return G_SOURCE_REMOVE;
        }
    }
};

UnixSocketSingleInstance::UnixSocketSingleInstance() : m_impl(std::make_unique<Impl>()) {}

// The source holds a raw pointer to Impl, so it must go before Impl does. A secondary instance has
// no listener and so leaves the primary's socket file alone. The lock is still held during the
// unlink, so no successor can have put its own socket there yet.
UnixSocketSingleInstance::~UnixSocketSingleInstance() {
    if (m_impl->listener_source)
        g_source_remove(m_impl->listener_source);
    if (m_impl->listener)
        ::unlink(m_impl->socket_path.c_str());
}

void UnixSocketSingleInstance::set_handler(std::function<void(LaunchMessage)> handler) {
    m_impl->handler = std::move(handler);
}

ErrorOr<InstanceRole> UnixSocketSingleInstance::claim(const LaunchMessage& message) {
    auto folder = TRY(private_runtime_folder());
    m_impl->socket_path = folder / "instance.sock";
    const auto lock_path = folder / "instance.lock";
    // O_CLOEXEC matters for the lock itself: a flock lasts while any copy of the descriptor is
    // open, so a child program that inherited it would keep the lock.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock)
        return errno_error("open " + lock_path.string());
    // The kernel drops the lock when the process ends, even by a crash, so a leftover lock file
    // does not block the next launch.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        m_impl->lock = std::move(lock);
        TRY(m_impl->listen());
        return InstanceRole::Primary;
    }
    if (errno != EWOULDBLOCK)
        return errno_error("flock " + lock_path.string());

    auto address = TRY(socket_address(m_impl->socket_path));
    const auto deadline = std::chrono::steady_clock::now() + CONNECT_PATIENCE;
    for (;;) {
        // A new socket for each attempt, since one whose connect failed is not reliably reusable.
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd)
            return errno_error("socket");
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            TRY(send_all(fd.get(), encode_message(message)));
            // Wait for the running instance to confirm, so the launch that asked for a
            // window does not end before it was heard.
            pollfd ready{fd.get(), POLLIN, 0};
            if (::poll(&ready, 1, ACK_TIMEOUT_MS) <= 0)
                return Error("the running instance did not answer");
            char ack[3];
            if (::recv(fd.get(), ack, sizeof ack, 0) != 3 || std::string_view(ack, 3) != "ok\n")
                return Error("the running instance did not answer");
            return InstanceRole::Secondary;
        }
        // ENOENT means the socket file is not there yet, ECONNREFUSED that nobody listens on it
        // yet; both can pass while the first instance starts. Other errors fail at once.
        if ((errno != ECONNREFUSED && errno != ENOENT) || std::chrono::steady_clock::now() >= deadline)
            return errno_error("connect " + m_impl->socket_path.string());
        std::this_thread::sleep_for(CONNECT_RETRY);
    }
}

}  // namespace quillet::platform::linux_desktop
