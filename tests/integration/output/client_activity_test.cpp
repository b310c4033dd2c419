// Telling from /proc whether an X client has handled everything sent to it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/linux/client_activity.h"

namespace quillet::platform::linux_desktop {
namespace {

using Thread = ProcessSample::Thread;

// Tests how a process is judged idle from its threads, the unread bytes on its sockets and its
// count of switches. The first tests feed made-up samples to two rules: one sample must show the
// process waiting for input, and a pair must show that it slept in between. PollingChild and
// settles_within() then try the rules on a live process, and the last test finds the process
// behind an X window.
TEST(WaitsForInput, Table) {
    const Thread polling{'S', "do_sys_poll", true};
    struct Case {
        const char* name;
        ProcessSample sample;
        bool expected;
    };
    // The main thread must be asleep in poll or select, or have its wait channel hidden as "0":
    // {'S', "0", true} passes while {'R', "0", true} fails. Helper threads may sleep on a lock but
    // not run, and one socket with unread bytes, as in {0, 32}, is enough to fail.
    const Case cases[] = {
        {"main thread polls, sockets empty", {{polling}, {0, 0}}, true},
        {"kernel hides the wait channel", {{{'S', "0", true}}, {0}}, true},
        {"select instead of poll", {{{'S', "do_select", true}}, {0}}, true},
        {"helper threads wait on locks", {{polling, {'S', "futex_wait_queue", false}}, {0}}, true},
        {"unread bytes on a socket", {{polling}, {0, 32}}, false},
        {"main thread running", {{{'R', "0", true}}, {0}}, false},
        {"a helper thread running", {{polling, {'R', "0", false}}, {0}}, false},
        {"blocked writing to a full pipe", {{{'S', "pipe_write", true}}, {0}}, false},
        {"in disk sleep", {{{'D', "io_schedule", true}}, {0}}, false},
        {"main thread not seen", {{{'S', "do_sys_poll", false}}, {0}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(waits_for_input(c.sample), c.expected) << c.name;
}

TEST(SleptThroughout, NeedsBothSamplesWaitingAndNoWakeInBetween) {
    // The 40 counts switches; 41 in the later sample means the process ran in between, even though
    // both samples look asleep.
    const ProcessSample waiting{{{'S', "do_sys_poll", true}}, {0}, 40};
    ProcessSample woke = waiting;
    woke.switches = 41;
    ProcessSample running = waiting;
    running.threads[0].state = 'R';
    ProcessSample new_thread = waiting;
    new_thread.threads.push_back({'S', "futex_wait_queue", false});
    EXPECT_TRUE(slept_throughout(waiting, waiting));
    // Woken by a reply or an event and asleep again: it may have read keys meanwhile.
    EXPECT_FALSE(slept_throughout(waiting, woke));
    EXPECT_FALSE(slept_throughout(running, waiting));
    EXPECT_FALSE(slept_throughout(waiting, running));
    EXPECT_FALSE(slept_throughout(waiting, new_thread));
}

// A child process that holds one end of a socket pair but polls something else, optionally after
// spinning for a while: bytes sent to it stay unread while it sleeps in poll.
class PollingChild {
  public:
    explicit PollingChild(std::chrono::milliseconds spin_first) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        m_pid = ::fork();
        // The child must never leave this block, or it would go on as a second copy of the test
        // program. The alarm ends it after 20 seconds if the destructor does not.
        if (m_pid == 0) {
            ::close(pair[0]);
            ::alarm(20);
            const auto end = std::chrono::steady_clock::now() + spin_first;
            while (std::chrono::steady_clock::now() < end) {
            }
            // Nothing is written to this pipe and the child keeps both ends open, so poll() sees
            // neither data nor a hang-up and sleeps on.
            int never[2];
            if (::pipe(never) != 0)
                ::_exit(1);
            pollfd readable{never[0], POLLIN, 0};
            while (true)
                ::poll(&readable, 1, -1);
        }
        ::close(pair[1]);
        m_socket = pair[0];
    }
    ~PollingChild() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_socket);
    }
    void send_unread_bytes() { (void)!::write(m_socket, "keys", 4); }
    [[nodiscard]] pid_t pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
    int m_socket = -1;
};

bool settles_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        auto before = sample_process(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto after = sample_process(pid);
        if (before && after && slept_throughout(*before, *after))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(SampleProcess, SeesAPollingProcessSettleOnlyOnceItIsIdleWithNothingUnread) {
    // 300 ms lies inside the 1500 ms of spinning, so no pair of samples may pass; the 5000 ms of
    // the second call outlast the rest.
    PollingChild spinning(std::chrono::milliseconds(1500));
    EXPECT_FALSE(settles_within(spinning.pid(), std::chrono::milliseconds(300)));
    EXPECT_TRUE(settles_within(spinning.pid(), std::chrono::milliseconds(5000)));

    PollingChild child(std::chrono::milliseconds(0));
    // Settling first shows that the four unread bytes, and not a busy start, cause the refusal
    // below.
    ASSERT_TRUE(settles_within(child.pid(), std::chrono::milliseconds(5000)));
    child.send_unread_bytes();
    EXPECT_FALSE(settles_within(child.pid(), std::chrono::milliseconds(300)));
}

TEST(LocalClientPid, NamesTheProcessThatCreatedTheWindow) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "run under tests/support/desktop.sh";
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    // Xlib buffers requests; the sync makes the server create the window before its owner is
    // looked up.
    XSync(display, False);
    EXPECT_EQ(local_client_pid(display, window), ::getpid());
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
