// The selected text on a Wayland desktop: the focused field's selection read through AT-SPI,
// with the active application found on the accessibility bus; else the compositor's primary
// selection, owned here by wl-copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland/atspi_selected_text.h"
#include "platform/wayland/data_control_primary_selection.h"
#include "platform/wayland/wayland_selected_text.h"
#include "stand_in_keyboard.h"

extern char** environ;

namespace quillet::platform::wayland {
namespace {

using namespace std::chrono_literals;

bool run_main_loop_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    bool expired = false;
    const guint timer = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    return done();
}

// accessible_window.py as a child, driven over its standard input and output. Its window has
// the focus once it is constructed.
class AccessibleWindow {
  public:
    AccessibleWindow(std::string app_id, std::string text) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::string python = "/usr/bin/python3", script = QUILLET_ACCESSIBLE_WINDOW;
        char* argv[] = {python.data(), script.data(), app_id.data(), text.data(), nullptr};
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_in = to_child[1];
        m_out = from_child[0];
        if (spawned != 0 || read_line() != "ready")
            throw std::runtime_error("the accessible window did not start");
    }
    ~AccessibleWindow() {
        (void)!::write(m_in, "quit\n", 5);
        ::close(m_in);
        ::close(m_out);
        ::waitpid(m_pid, nullptr, 0);
    }

    void select(int start, int end) {
        const std::string line =
            "select " + std::to_string(start) + " " + std::to_string(end) + "\n";
        (void)!::write(m_in, line.data(), line.size());
        if (read_line() != "ok")
            throw std::runtime_error("the accessible window did not select");
    }

  private:
    std::string read_line() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (m_buffer.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char chunk[256];
            const ssize_t got = ::read(m_out, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
        const auto newline = m_buffer.find('\n');
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return line;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

TEST(WaylandSelectedText, TheActiveApplicationsFocusedFieldOnly) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    testing::StandInKeyboard seat;
    // Generous limits: the test windows share a loaded machine.
    auto selected =
        AtspiSelectedText::create({.accessibility_call = 3s, .accessibility_search = 5s});
    ASSERT_TRUE(run_main_loop_until([&] { return selected->accessibility_ready(); }, 10s))
        << "the session bus did not start the accessibility bus";

    AccessibleWindow editor("quillet-test-editor", "select me please");
    editor.select(7, 9);
    // The first call sets AT-SPI up, and the editor's tree may still be registering with the
    // bus right after it started (on a loaded machine for longer than one call): asked until it
    // answers, within 10 s. Every read after that answers at once.
    std::optional<std::string> first = selected->selected_text();
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         !first && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        first = selected->selected_text();
    }
    EXPECT_EQ(first, "me");
    editor.select(3, 3);
    EXPECT_EQ(selected->selected_text(), std::nullopt);
    editor.select(0, 6);
    EXPECT_EQ(selected->selected_text(), "select");

    // Another application in front: the editor's selection is not the user's selection there.
    // (GTK selects an entry's whole text when it takes the focus; the selection is emptied.)
    AccessibleWindow other("quillet-test-other", "nothing selected");
    other.select(0, 0);
    (void)selected->selected_text();
    EXPECT_EQ(selected->selected_text(), std::nullopt);
}

// Runs wl-copy with `input` on its standard input in a process group of its own (the same
// for the server it leaves behind) and waits for it; wl-copy returns once the selection is set.
pid_t run_wl_copy(std::vector<std::string> args, const std::string& input) {
    int to_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    args.insert(args.begin(), "wl-copy");
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(to_child[0]);
    for (std::size_t written = 0; spawned == 0 && written < input.size();) {
        const ssize_t n = ::write(to_child[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(to_child[1]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("wl-copy failed (run scripts/setup)");
    return pid;
}

void clear_primary_selection() {
    (void)run_wl_copy({"--primary", "--clear"}, "");
}

// The primary selection, served by wl-copy until destroyed.
class PrimarySelectionOwner {
  public:
    explicit PrimarySelectionOwner(const std::string& content, std::vector<std::string> type = {}) {
        type.insert(type.begin(), "--primary");
        m_group = run_wl_copy(std::move(type), content);
    }
    ~PrimarySelectionOwner() {
        ::kill(-m_group, SIGCONT);
        // The server leaves once its selection is replaced.
        clear_primary_selection();
    }
    PrimarySelectionOwner(const PrimarySelectionOwner&) = delete;
    PrimarySelectionOwner& operator=(const PrimarySelectionOwner&) = delete;

    // The owner stops answering.
    void stop() { ::kill(-m_group, SIGSTOP); }

  private:
    pid_t m_group = -1;
};

// Short enough to read when a selection of tens of kilobytes does not match.
std::string described(const std::optional<std::string>& text) {
    if (!text)
        return "nothing";
    if (text->size() <= 80)
        return '"' + *text + '"';
    return std::to_string(text->size()) + " bytes starting \"" + text->substr(0, 40) + '"';
}

std::string file_bytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(WaylandPrimarySelection, TextOffersOnlyTrimmedAndBounded) {
    constexpr std::size_t LIMIT = 64 * 1024;
    // Generous: wl-copy answers from a loaded machine.
    DataControlPrimarySelection primary({.answer = 5s, .max_bytes = LIMIT});
    clear_primary_selection();
    EXPECT_EQ(primary.selected_text(), std::nullopt) << "no primary selection";

    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> type;
        std::optional<std::string> expected;
    } cases[] = {
        {"Korean", "받아쓰기", {}, "받아쓰기"},
        {"mixed with an emoji",
         "Quillet 받아쓰기 🎙️ v2",
         {},
         "Quillet 받아쓰기 🎙️ v2"},
        {"surrounding white space", " \t\n 용어\u3000\n", {}, "용어"},
        {"white space only", " \n\t ", {}, std::nullopt},
        {"not UTF-8", "caf\xe9", {"--type", "text/plain;charset=utf-8"}, std::nullopt},
        {"an image only", file_bytes(QUILLET_TEST_ICON), {"--type", "image/png"}, std::nullopt},
        {"at the size limit", std::string(LIMIT, 'a'), {}, std::string(LIMIT, 'a')},
        {"over the size limit", std::string(LIMIT + 1, 'a'), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrimarySelectionOwner owner(c.content, c.type);
        const auto got = primary.selected_text();
        EXPECT_TRUE(got == c.expected)
            << "got " << described(got) << ", expected " << described(c.expected);
    }
}

TEST(WaylandPrimarySelection, AnOwnerThatDoesNotAnswerInTimeGivesNothing) {
    DataControlPrimarySelection primary({.answer = 200ms});
    PrimarySelectionOwner owner("용어");
    owner.stop();
    EXPECT_EQ(primary.selected_text(), std::nullopt);
}

TEST(WaylandSelectedText, ThePrimarySelectionOnlyWhenTheApplicationGivesNoAnswer) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    testing::StandInKeyboard seat;
    auto accessible =
        AtspiSelectedText::create({.accessibility_call = 3s, .accessibility_search = 5s});
    auto* accessibility = accessible.get();
    WaylandSelectedText selected(std::move(accessible),
                                 std::make_unique<DataControlPrimarySelection>(
                                     DataControlPrimarySelection::Limits{.answer = 5s}));
    ASSERT_TRUE(run_main_loop_until([&] { return accessibility->accessibility_ready(); }, 10s))
        << "the session bus did not start the accessibility bus";

    {
        // No application in front to ask.
        PrimarySelectionOwner owner("받아쓰기");
        EXPECT_EQ(selected.selected_text(), "받아쓰기");
    }

    // The application's own answer, untrimmed as AT-SPI gives it; the primary selection
    // (which GTK sets to the same range) would have come trimmed.
    AccessibleWindow editor("quillet-test-editor", "select me please");
    editor.select(6, 10);
    // Until the editor's tree is on the bus the primary selection answers: asked until the
    // editor does, within 10 s.
    std::optional<std::string> answer = selected.selected_text();
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         answer != " me " && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        answer = selected.selected_text();
    }
    EXPECT_EQ(answer, " me ");

    // The application says nothing is selected; the primary selection is someone else's.
    PrimarySelectionOwner owner("from elsewhere");
    editor.select(3, 3);
    EXPECT_EQ(selected.selected_text(), std::nullopt);
}

}  // namespace
}  // namespace quillet::platform::wayland
