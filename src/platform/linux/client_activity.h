#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quillet::platform::linux_desktop {

// What /proc shows of a process at one moment: each thread's state letter and wait channel,
// and the unread bytes on each of its Unix sockets, both ways.
struct ProcessSample {
    struct Thread {
        char state = '?';
        std::string wait_channel;  // empty when the kernel does not say
        bool main = false;
    };
    std::vector<Thread> threads;
    std::vector<unsigned> socket_queues;
    // Context switches of all threads so far: unchanged means no thread has woken.
    unsigned long long switches = 0;
};

// True when the process has read everything its sockets hold, the other ends have read all it
// sent, and its main thread sleeps in a poll. A client that is running, or sleeps on anything
// but a poll (a full pipe, a disk), may still hold events it read but has not handled. Xlib
// also polls while it awaits a reply, so one sample proves nothing alone: see the caller.
[[nodiscard]] bool waits_for_input(const ProcessSample& sample);

// True when the process waited for input in both samples and no thread woke in between. With
// round trips of ours between the samples, the X server has answered any request the client
// made before: had it been waiting for a reply, the reply would have woken it.
[[nodiscard]] bool slept_throughout(const ProcessSample& before, const ProcessSample& after);

// The process of the local X client that created `window`, asked of the server itself
// (X-Resource), so a remote client or a server without the extension gives nothing.
[[nodiscard]] std::optional<pid_t> local_client_pid(Display* display, Window window);

// Reads the sample; nothing when the process is gone or not ours to look at.
[[nodiscard]] std::optional<ProcessSample> sample_process(pid_t pid);

}  // namespace quillet::platform::linux_desktop
