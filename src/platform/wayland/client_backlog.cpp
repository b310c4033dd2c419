/*
 * Measures how full the compositor's connections to its clients are, using the kernel's socket
 * diagnostics. open() makes one netlink socket, and each call of fullest() sends a dump request on
 * it and reads replies until the end marker, keeping the highest ratio among connections that bear
 * the watched path. wayland_socket_path() works out such a path from the environment.
 */
#include "platform/wayland/client_backlog.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillet::platform::wayland {

namespace {

// The state the kernel gives connected Unix stream sockets (TCP_ESTABLISHED).
constexpr unsigned ESTABLISHED = 1;

}  // namespace

ErrorOr<ClientBacklog> ClientBacklog::open(std::string socket_path) {
    UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag)
        return Error("socket(NETLINK_SOCK_DIAG)", std::strerror(errno));
    return ClientBacklog(std::move(diag), std::move(socket_path));
}

std::optional<double> ClientBacklog::fullest() {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    // The states form a bit mask: 1u << 1 is 2, which selects connected sockets and leaves out the
    // listening one of the same name.
    query.request.udiag_states = 1u << ESTABLISHED;
    query.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_MEMINFO;
    if (::send(m_diag.get(), &query, sizeof query, 0) < 0)
        return std::nullopt;

    double fullest = 0;
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    while (true) {
        const ssize_t got = ::recv(m_diag.get(), buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        int left = static_cast<int>(got);
        // One datagram can carry several messages; NLMSG_NEXT steps to the next and lowers the
        // count of bytes left.
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            // The end marker is the only way to a value, so a partial dump is never reported. If
            // no connection matched, the answer is 0 rather than nothing.
            if (header->nlmsg_type == NLMSG_DONE)
                return fullest;
            if (header->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
            int attributes_left =
                static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
            bool ours = false;
            const std::uint32_t* memory = nullptr;
            for (auto* attribute = reinterpret_cast<rtattr*>(message + 1);
                 RTA_OK(attribute, attributes_left);
                 attribute = RTA_NEXT(attribute, attributes_left)) {
                if (attribute->rta_type == UNIX_DIAG_NAME) {
                    // Accepted connections carry the address of the socket they came in on.
                    const char* name = static_cast<const char*>(RTA_DATA(attribute));
                    // The name need not end in a null byte, so the payload size bounds it. An
                    // abstract address starts with a null byte and comes out empty.
                    const std::size_t length = strnlen(name, RTA_PAYLOAD(attribute));
                    ours = std::string_view(name, length) == m_path;
                } else if (attribute->rta_type == UNIX_DIAG_MEMINFO &&
                           RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t) * SK_MEMINFO_VARS) {
                    memory = static_cast<const std::uint32_t*>(RTA_DATA(attribute));
                }
            }
            // Judged only after all attributes are read, so their order does not matter. With
            // 53248 bytes queued in a buffer of 212992 the share is 0.25; a zero buffer size is
            // skipped to avoid dividing by it.
            if (ours && memory && memory[SK_MEMINFO_SNDBUF] > 0)
                fullest = std::max(fullest, static_cast<double>(memory[SK_MEMINFO_WMEM_ALLOC]) /
                                                memory[SK_MEMINFO_SNDBUF]);
        }
    }
}

std::optional<std::string> wayland_socket_path() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    std::string name = display && *display ? display : "wayland-0";
    // An absolute path is used as it stands and needs no runtime directory. Otherwise wayland-1
    // with /run/user/1000 gives /run/user/1000/wayland-1.
    if (name.starts_with('/'))
        return name;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return std::nullopt;
    return std::string(runtime) + "/" + name;
}

}  // namespace quillet::platform::wayland
