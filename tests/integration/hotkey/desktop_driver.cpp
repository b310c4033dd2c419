/*
 * Stands in for the user and the other applications on a test desktop: it runs a window in a
 * Python child process and acts as a separate X client. The child is steered through two pipes,
 * one text line per command and one per answer, and its first line carries the X id of its window.
 * The X side sends requests to the window manager, injects keys and holds grabs, syncing after
 * them so the server has handled them before the test goes on. Waits compute one deadline up front
 * and give each poll only the time that is left.
 */
#include "desktop_driver.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace quillet::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as "wait forever". Fractions are cut
// off, so 0.4 ms left gives 0 and poll() only checks.
int milliseconds_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// The timer does more than set the flag: it wakes the blocking iteration, which could otherwise
// sleep past the limit when no other source fires. A `done` that always returns false turns this
// into running the loop for a fixed time.
bool run_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    bool timed_out = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!done() && !timed_out)
        g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has already removed itself, so its id must not be removed again. One
    // still pending must go, since it points at a local of this call.
    if (!timed_out)
        g_source_remove(timer);
    // Asked once more, so a condition that came true in the same iteration as the timeout still
    // counts.
    return done();
}

// Failures do not throw; they leave m_xid at 0, so ready() has to be checked before the window is
// used.
TestWindow::TestWindow(const Options& options) {
    int to_child[2];
    int from_child[2];
    // The child keeps only the copies that dup2 makes, which lose the close-on-exec flag. If it
    // inherited the write end of its own input, closing m_input would never give it an end of
    // file.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);

    std::vector<std::string> arguments = {"/usr/bin/python3", QUILLET_TEST_WINDOW, options.instance,
                                          options.class_name, options.text};
    arguments.insert(arguments.end(), options.icons.begin(), options.icons.end());
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // An inherited setting is dropped, so that the option alone decides; 13 is the length of
        // the prefix with its equals sign.
        if (std::strncmp(*entry, "NO_AT_BRIDGE=", 13) != 0)
            environment.emplace_back(*entry);
    }
    if (!options.accessibility)
        environment.emplace_back("NO_AT_BRIDGE=1");
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent then closes the child's ends. With the write end of the output pipe still open
    // here, a child that died would never show as end of file in read_line().
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    m_input = to_child[1];
    m_output = from_child[0];
    if (spawned != 0) {
        m_pid = -1;
        return;
    }
    // A line such as "ready 4194307" sets m_xid to 4194307; another first word, an end of file or
    // ten silent seconds leave it 0.
    if (auto line = read_line(10s)) {
        std::istringstream words(*line);
        std::string ready;
        unsigned long xid = 0;
        words >> ready >> xid;
        if (ready == "ready")
            m_xid = xid;
    }
}

// The output pipe stays open until the child has been reaped, so anything it prints while quitting
// still has a reader. waitpid() has no time limit and keeps the child from staying a zombie.
TestWindow::~TestWindow() {
    if (m_input >= 0)
        ::close(m_input);  // the window quits when its input ends
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        ::close(m_output);
}

// Takes the line without its newline and consumes one answer. A short write, a timeout, an end of
// file and an answer other than "ok" all give false.
bool TestWindow::command(const std::string& line, std::chrono::milliseconds limit) {
    const std::string text = line + "\n";
    if (::write(m_input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return false;
    auto answer = read_line(limit);
    return answer && *answer == "ok";
}

// Bytes after the newline stay in m_buffer for the next call: "ok\nrea" returns "ok" and keeps
// "rea". The deadline is fixed at entry, so output arriving in pieces does not extend it.
std::optional<std::string> TestWindow::read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        const auto end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        pollfd poll_fd{.fd = m_output, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&poll_fd, 1, milliseconds_left(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[256];
        // Zero means the child closed its output, usually by exiting.
        const ssize_t count = ::read(m_output, chunk, sizeof chunk);
        if (count <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(count));
    }
}

DesktopDriver::DesktopDriver() {
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    m_root = DefaultRootWindow(m_display);
    m_active_atom = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    // Lets a change of _NET_ACTIVE_WINDOW on the root window wake the poll in activate().
    XSelectInput(m_display, m_root, PropertyChangeMask);
}

DesktopDriver::~DesktopDriver() {
    if (!m_display)
        return;
    // The repeat rate belongs to the server and outlives this connection, so it must be put back
    // before the display is closed.
    if (m_saved_repeat)
        XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, m_saved_repeat->first,
                             m_saved_repeat->second);
    XCloseDisplay(m_display);
}

void DesktopDriver::use_fast_auto_repeat() {
    unsigned int delay = 0;
    unsigned int interval = 0;
    // Saved on the first call only; a second call would otherwise store the fast rate as the one
    // to restore.
    if (!m_saved_repeat && XkbGetAutoRepeatRate(m_display, XkbUseCoreKbd, &delay, &interval))
        m_saved_repeat = std::make_pair(delay, interval);
    XAutoRepeatOn(m_display);
    XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, 20, 10);
    XSync(m_display, False);
}

int DesktopDriver::count_presses_while_held(KeySym key, std::chrono::milliseconds hold) {
    Bool supported = False;
    // With detectable repeat the server sends this client repeated presses without a release
    // before each one. At 20 ms delay and 10 ms interval, a hold of 150 ms gives about 15 presses.
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    const KeyCode keycode = XKeysymToKeycode(m_display, key);
    XGrabKey(m_display, keycode, AnyModifier, m_root, False, GrabModeAsync, GrabModeAsync);
    press(key);
    int presses = 0;
    const auto deadline = Clock::now() + hold;
    while (true) {
        // The queue is emptied before polling, because events Xlib has already read no longer make
        // the socket readable.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == KeyPress && event.xkey.keycode == keycode)
                ++presses;
        }
        const int left = milliseconds_left(deadline);
        if (left == 0)
            break;
        pollfd poll_fd{.fd = ConnectionNumber(m_display), .events = POLLIN, .revents = 0};
        (void)::poll(&poll_fd, 1, left);
    }
    release(key);
    XUngrabKey(m_display, keycode, AnyModifier, m_root);
    // True discards the events still queued, so leftovers of this key do not reach later event
    // loops.
    XSync(m_display, True);
    return presses;
}

Window DesktopDriver::active_window() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    Window window = None;
    // Xlib returns 32-bit items as an array of long, whatever the size of long, hence the cast. A
    // missing property leaves the result None.
    if (XGetWindowProperty(m_display, m_root, m_active_atom, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &remaining, &data) == Success &&
        data && items == 1)
        window = static_cast<Window>(reinterpret_cast<long*>(data)[0]);
    if (data)
        XFree(data);
    return window;
}

bool DesktopDriver::activate(Window window, std::chrono::milliseconds limit) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = m_active_atom;
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;  // from a pager: the window manager obeys without question
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);

    // The window may already be active from being mapped while the focus of a window mapped
    // after it is still on its way; the answer to a second request, handled in order after
    // the first, tells that the manager is done with both.
    const Window probe = XCreateSimpleWindow(m_display, m_root, 0, 0, 1, 1, 0, 0, 0);
    // Selected before the request is sent, so the answer cannot slip by unnoticed.
    XSelectInput(m_display, probe, PropertyChangeMask);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(m_display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(m_display);
    const Atom extents = XInternAtom(m_display, "_NET_FRAME_EXTENTS", False);

    const auto deadline = Clock::now() + limit;
    bool answered = false;
    while (!answered || active_window() != window) {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            answered =
                answered || (event.type == PropertyNotify && event.xproperty.window == probe &&
                             event.xproperty.atom == extents);
        }
        // Checked again after draining, since the events just read may have been the very ones
        // waited for.
        if (answered && active_window() == window)
            break;
        // The property reads above may have queued events that the socket no longer shows.
        if (XEventsQueued(m_display, QueuedAlready) > 0)
            continue;
        pollfd poll_fd{.fd = ConnectionNumber(m_display), .events = POLLIN, .revents = 0};
        if (::poll(&poll_fd, 1, milliseconds_left(deadline)) <= 0)
            break;
    }
    XDestroyWindow(m_display, probe);
    XSync(m_display, False);
    return answered && active_window() == window;
}

void DesktopDriver::press(KeySym key) {
    // The last argument is a delay, and CurrentTime is 0, so the key is sent at once.
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), True, CurrentTime);
    XSync(m_display, False);
}

void DesktopDriver::release(KeySym key) {
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), False, CurrentTime);
    XSync(m_display, False);
}

void DesktopDriver::tap(const std::vector<KeySym>& keys) {
    for (KeySym key : keys)
        press(key);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        release(*it);
}

bool DesktopDriver::grab(KeySym key, unsigned int modifiers) {
    XGrabKey(m_display, XKeysymToKeycode(m_display, key), modifiers, m_root, False, GrabModeAsync,
             GrabModeAsync);
    // XGrabKey has no reply; the sync makes the server process it before another client tries the
    // same key.
    XSync(m_display, False);
    return true;
}

// The first activation gives the window the focus, the command waits for its own process to agree,
// and the second makes sure that nothing took the focus meanwhile.
bool bring_to_front(DesktopDriver& driver, TestWindow& window) {
    return driver.activate(window.xid()) && window.command("await-active") &&
           driver.activate(window.xid());
}

}  // namespace quillet::test
