/*
 * Judges from /proc and the kernel's socket diagnostics whether an X client is idle, waiting for
 * its next event. local_client_pid finds the process behind a window, sample_process records its
 * threads, context switches and Unix socket queues, and slept_throughout compares two such
 * samples. The samples must come from the same process and be passed in the order they were taken.
 * Where the process or its window cannot be examined, the functions return nothing instead of a
 * guess.
 */
#include "platform/linux/client_activity.h"

#include <X11/extensions/XRes.h>
#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

namespace quillet::platform::linux_desktop {

bool waits_for_input(const ProcessSample& sample) {
    bool main_seen = false;
    // The state letter is checked for every thread, but the wait channel for the main thread
    // alone, as workers may well sleep on a lock or a condition.
    for (const auto& thread : sample.threads) {
        // Only sleeping (S) or parked (I) threads; R, D and the rest may be mid-event.
        if (thread.state != 'S' && thread.state != 'I')
            return false;
        if (thread.main) {
            main_seen = true;
            const std::string_view channel = thread.wait_channel;
            // "do_select" and "ep_poll" pass, while "pipe_write" does not. An empty channel or "0"
            // names no function, so then the state letter has to do.
            if (!channel.empty() && channel != "0" &&
                channel.find("poll") == std::string_view::npos &&
                channel.find("select") == std::string_view::npos)
                return false;
        }
    }
    // sample_process skips a thread whose stat line it cannot read. Without the main thread's
    // entry the sample says nothing about the event loop.
    if (!main_seen)
        return false;
    for (unsigned queued : sample.socket_queues) {
        if (queued != 0)
            return false;
    }
    return true;
}

bool slept_throughout(const ProcessSample& before, const ProcessSample& after) {
    // The number of threads is compared too, because a thread that ends takes its switches out of
    // the sum, which could hide the switches of the others.
    return waits_for_input(before) && waits_for_input(after) &&
           before.threads.size() == after.threads.size() && before.switches == after.switches;
}

std::optional<pid_t> local_client_pid(Display* display, Window window) {
    int event_base, error_base;
    if (!XResQueryExtension(display, &event_base, &error_base))
        return std::nullopt;
    XResClientIdSpec wanted{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &wanted, &count, &values) != Success)
        return std::nullopt;
    std::optional<pid_t> pid;
    // The first positive pid wins. It is copied out, so the reply can be freed before returning.
    for (long i = 0; i < count && !pid; ++i) {
        const pid_t found = XResGetClientPid(&values[i]);
        if (found > 0)
            pid = found;
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

namespace {

// Lets a unique_ptr own a descriptor through a heap-allocated int, so every return path closes it.
// If opening failed the int holds -1, and close then just reports an error.
struct FdClose {
    void operator()(int* fd) const {
        ::close(*fd);
        delete fd;
    }
};

struct UnixSocketState {
    unsigned queued = 0;
    unsigned peer = 0;  // the other end's inode, 0 when unknown
};

// One sock_diag query about the Unix socket with this inode: its unread bytes and its peer.
std::optional<UnixSocketState> unix_socket_state(int netlink, unsigned inode) {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag the kernel answers for the one inode named below, so a single recv is
    // enough.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = ~0u;
    message.request.udiag_ino = inode;
    message.request.udiag_show = UDIAG_SHOW_RQLEN | UDIAG_SHOW_PEER;
    // A cookie of all ones tells the kernel not to compare cookies; the inode alone picks the
    // socket.
    message.request.udiag_cookie[0] = message.request.udiag_cookie[1] = ~0u;
    if (::send(netlink, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message))
        return std::nullopt;
    alignas(nlmsghdr) std::array<char, 8192> buffer;
    const ssize_t got = ::recv(netlink, buffer.data(), buffer.size(), 0);
    if (got <= 0)
        return std::nullopt;
    auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
    // An inode that is not a Unix socket brings back an error message, whose type differs, and
    // ends here.
    if (!NLMSG_OK(header, static_cast<unsigned>(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
        return std::nullopt;
    auto* reply = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
    // The bytes left for attributes after the two fixed headers, 16 + 16. A 52-byte reply would
    // leave 20: 12 for the queue lengths and 8 for the peer. RTA_NEXT counts this down and RTA_OK
    // stops at its end.
    int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *reply));
    std::optional<UnixSocketState> state;
    for (auto* attribute = reinterpret_cast<rtattr*>(reply + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == UNIX_DIAG_RQLEN) {
            unix_diag_rqlen lengths{};
            std::memcpy(&lengths, RTA_DATA(attribute), sizeof lengths);
            // The attributes may come in either order: the first one creates the state and the
            // second keeps what is there. With neither, the state stays empty.
            state = state.value_or(UnixSocketState{});
            state->queued = lengths.udiag_rqueue;
        } else if (attribute->rta_type == UNIX_DIAG_PEER) {
            std::uint32_t peer = 0;
            std::memcpy(&peer, RTA_DATA(attribute), sizeof peer);
            state = state.value_or(UnixSocketState{});
            state->peer = peer;
        }
    }
    return state;
}

// A file that cannot be opened gives an empty string, as happens when a thread ends during the
// scan.
std::string read_first_line(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

}  // namespace

std::optional<ProcessSample> sample_process(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    ProcessSample sample;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir((base + "/task").c_str()), ::closedir);
        if (!tasks)
            return std::nullopt;
        while (const dirent* entry = ::readdir(tasks.get())) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = base + "/task/" + entry->d_name;
            const std::string stat = read_first_line(task + "/stat");
            // The state letter follows the command name, which may hold ") ".
            const auto close = stat.rfind(')');
            // In "42 (a) b) S 1" the last ')' is at index 8 and the letter at 10. The npos test
            // must come first, because npos + 2 would wrap round to 1.
            if (close == std::string::npos || close + 2 >= stat.size())
                continue;
            // The main thread is the one whose thread id equals the process id.
            sample.threads.push_back({stat[close + 2], read_first_line(task + "/wchan"),
                                      std::to_string(pid) == entry->d_name});
            std::ifstream status(task + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.starts_with("voluntary_ctxt_switches:") ||
                    line.starts_with("nonvoluntary_ctxt_switches:"))
                    sample.switches += std::stoull(line.substr(line.find(':') + 1));
            }
        }
    }
    std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((base + "/fd").c_str()), ::closedir);
    if (!fds)
        return std::nullopt;
    std::unique_ptr<int, FdClose> netlink(
        new int(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)));
    if (*netlink < 0)
        return std::nullopt;
    while (const dirent* entry = ::readdir(fds.get())) {
        if (entry->d_name[0] == '.')
            continue;
        std::array<char, 64> target{};
        const std::string link = base + "/fd/" + entry->d_name;
        // readlink adds no terminator, so its return value sets the length of the name. A failed
        // call gives an empty name, which is skipped.
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
        const std::string_view name(target.data(),
                                    length > 0 ? static_cast<std::size_t>(length) : 0);
        if (!name.starts_with("socket:["))
            continue;
        // "socket:[" is 8 characters long, so "socket:[731]" leaves "731]", and stoul stops at the
        // bracket.
        const unsigned inode = static_cast<unsigned>(std::stoul(std::string(name.substr(8))));
        // Sockets of other families (TCP, netlink) are not found and carry no X events.
        const auto state = unix_socket_state(*netlink, inode);
        if (!state)
            continue;
        // Both directions go into one list without a mark, since waits_for_input wants every queue
        // at zero.
        sample.socket_queues.push_back(state->queued);
        // A request the other end (the X server) has not read yet may be awaiting its reply.
        if (state->peer != 0) {
            if (const auto peer = unix_socket_state(*netlink, state->peer))
                sample.socket_queues.push_back(peer->queued);
        }
    }
    return sample;
}

}  // namespace quillet::platform::linux_desktop
