// Typing into a real GTK text field on the test desktop: the XTest backend against
// `xdotool type` (at its default 12 ms delay) on the same strings. Reports characters per
// second, the exact-match rate, keymap changes, and the CPU the X server, the window manager
// and the receiving window spend per character.
//
// Run:  tests/support/desktop.sh build/bench/output/quillet_typing_bench
#include <mutex>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "output/text_window.h"
#include "output/type_text.h"
#include "platform/linux/xtest_keyboard.h"

// Types the same generated strings into one text window with two methods and compares their speed,
// exactness, keymap changes and CPU use. run takes the method as a callable, so both go through
// the same steps: wait for idle, take baselines, type and read back each string, then wait for
// idle again before the final readings. CPU times come from /proc, and keymap changes from
// MappingWatch's own X connection. The exit status depends on the first method alone.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// At least 50 strings mixing Korean, English, digits and punctuation, of varied lengths.
std::vector<std::string> bench_strings() {
    const std::vector<std::string> korean = {
        "안녕하세요, 오늘 회의는 세 시에 시작합니다.",
        "받아쓰기 결과를 바로 입력해 드릴게요.",
        "내일 아침 일곱 시에 서울역에서 만나요.",
        "이번 분기 매출은 지난해보다 12% 늘었습니다.",
        "점심으로 김치찌개와 된장국 중에 뭐가 좋을까요?",
        "보고서 초안은 금요일까지 공유드리겠습니다.",
        "날씨가 추우니 따뜻하게 입고 나가세요!",
        "새 버전에서는 단축키를 바꿀 수 있어요.",
        "회의록을 정리해서 메일로 보내 주세요.",
        "고객 문의가 어제보다 두 배 늘었어요.",
        "프로젝트 일정이 일주일 정도 밀릴 것 같습니다.",
        "서버 점검은 새벽 두 시부터 네 시까지입니다.",
    };
    const std::vector<std::string> english = {
        "Quillet 0.9.15 release notes",         "please review PR #482 before Friday",
        "meeting at 3:30pm (room B-204)",       "the API returns HTTP 200 with {\"ok\": true}",
        "ETA ~15 min; call me @ 010-1234-5678", "C++20 coroutines & Boost.Asio",
    };
    std::vector<std::string> strings;
    // The two lists are cycled separately while i % 4 picks the pattern: i = 13 takes korean[1]
    // and english[1] and joins them as in case 1.
    for (std::size_t i = 0; strings.size() < 60; ++i) {
        const std::string& k = korean[i % korean.size()];
        const std::string& e = english[i % english.size()];
        switch (i % 4) {
            case 0:
                strings.push_back(k);
                break;
            case 1:
                strings.push_back(k + " " + e + ".");
                break;
            case 2:
                strings.push_back(e + " - " + k);
                break;
            default:
                // The offset of 5 pairs two different lines of the twelve: i = 3 joins korean[3]
                // and korean[8] and ends in "(111)".
                strings.push_back(k + " " + korean[(i + 5) % korean.size()] + " (" +
                                  std::to_string(i * 37) + ")");
        }
    }
    return strings;
}

// User plus system time the process has used since it started, so callers subtract two readings.
// Returns 0 when the stat file can't be read.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one.
    const auto close = content.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // i is the field number in the stat file. Skipping the parenthesis and the space makes the
    // state, field 3, the first one read; 14 and 15 are user and system time in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    // At 100 ticks per second, 250 ticks are 2.5 s, and use below 10 ms may not show.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The desktop's processes: the wrapper started them beside this program.
std::map<std::string, pid_t> desktop_processes() {
    std::map<std::string, pid_t> found;
    const pid_t parent = getppid();
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        // atoi gives 0 for entries that are not numbers, such as "self", so they are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string content((std::istreambuf_iterator<char>(stat)),
                            std::istreambuf_iterator<char>());
        // A process can end between the directory listing and the open; its content is then empty
        // and the check below skips it.
        const auto open = content.find('('), close = content.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string name = content.substr(open + 1, close - open - 1);
        std::istringstream rest(content.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // Matching the parent as well as the name leaves out servers and window managers of other
        // desktops. One that is not running is simply absent from the map, and so from the report.
        if (ppid == parent && (name == "Xvfb" || name == "openbox" || name == "xcompmgr"))
            found[name] = pid;
    }
    closedir(proc);
    return found;
}

// Waits until the given processes stop using CPU (the window manager catches up on keymap
// changes long after the typing ends).
void wait_until_idle(const std::vector<pid_t>& pids) {
    // No CPU total is negative, so the first pass always goes on to sleep. The wait ends when two
    // readings half a second apart are equal, or after 1200 passes, about ten minutes.
    double last = -1;
    for (int i = 0; i < 1200; ++i) {
        double total = 0;
        for (pid_t pid : pids)
            total += cpu_seconds(pid);
        if (total == last)
            return;
        last = total;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// Returns the raw wait status, which is 0 only for a normal exit with code 0, or -1 if the program
// could not be started.
int run_xdotool(const std::string& text) {
    // argv needs writable characters, hence the local strings. The "--" ends the options, so a
    // text that begins with a dash is typed rather than parsed.
    std::string program = "xdotool", command = "type", end = "--";
    std::string argument = text;
    char* argv[] = {program.data(), command.data(), end.data(), argument.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

struct Result {
    std::string name;
    std::size_t characters = 0;
    // Strings for which the typing call reported success and the window held exactly the sent
    // text.
    std::size_t exact = 0;
    std::size_t strings = 0;
    double seconds = 0;
    std::map<std::string, double> cpu;
    std::size_t keymap_changes = 0;
};

// Counts keymap changes as XKB clients (toolkits, window managers) are told of them.
class MappingWatch {
  public:
    MappingWatch() : m_display(XOpenDisplay(nullptr)) {
        int opcode, error_base, major = XkbMajorVersion, minor = XkbMinorVersion;
        // The server assigns the extension's event number at run time; take needs it to recognise
        // XKB events.
        XkbQueryExtension(m_display, &opcode, &m_event_base, &error_base, &major, &minor);
        XkbSelectEvents(m_display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        // Makes sure the server has processed the selection before typing starts, so that early
        // changes are not missed.
        XSync(m_display, False);
    }
    ~MappingWatch() { XCloseDisplay(m_display); }
    // Returns the changes since the last call, as it empties the queue. The XSync first brings in
    // the events the server has already sent.
    std::size_t take() {
        XSync(m_display, False);
        std::size_t count = 0;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            // One change notifies each keyboard device (master and XTest); they share a serial.
            const auto* xkb = reinterpret_cast<XkbAnyEvent*>(&event);
            // Two notifications with serial 41 count as one change. The last serial is kept
            // between calls, so a pair split across two calls is also counted once.
            if (event.type == m_event_base && xkb->xkb_type == XkbMapNotify &&
                xkb->serial != m_last_serial) {
                m_last_serial = xkb->serial;
                ++count;
            }
        }
        return count;
    }

  private:
    Display* m_display;
    int m_event_base = 0;
    unsigned long m_last_serial = 0;
};

Result run(const std::string& name, quillet::testing::TextWindow& window, pid_t window_pid,
           const std::vector<std::string>& strings,
           const std::function<bool(const std::string&)>& type) {
    Result result;
    result.name = name;
    auto processes = desktop_processes();
    processes["text window"] = window_pid;
    std::vector<pid_t> pids;
    for (const auto& [_, pid] : processes)
        pids.push_back(pid);
    // Lets work left over from the previous method finish before the baselines are read; otherwise
    // it would be charged to this one.
    wait_until_idle(pids);
    // Created after the idle wait and emptied at once, so the count starts with this run's
    // changes.
    MappingWatch watch;
    (void)watch.take();
    std::map<std::string, double> before;
    for (const auto& [process, pid] : processes)
        before[process] = cpu_seconds(pid);

    for (const std::string& text : strings) {
        window.focus();
        const auto started = Clock::now();
        const bool typed = type(text);
        const std::string arrived = window.text();
        // The clock stops after the text has been read back, so the time covers its arrival and
        // not just the sending.
        result.seconds += std::chrono::duration<double>(Clock::now() - started).count();
        result.characters += quillet::text::char_count(text);
        result.strings += 1;
        if (typed && arrived == text)
            result.exact += 1;
        else
            std::fprintf(stderr, "%s: mismatch\n  sent:    %s\n  arrived: %s\n", name.c_str(),
                         text.c_str(), arrived.c_str());
    }
    // Work that trails behind the typing belongs to this run, so the final CPU and keymap readings
    // wait for it.
    wait_until_idle(pids);
    result.keymap_changes = watch.take();
    for (const auto& [process, pid] : processes)
        result.cpu[process] = cpu_seconds(pid) - before[process];
    return result;
}

void report(const Result& result) {
    std::printf("%-22s %5zu chars  %7.1f chars/s  exact %zu/%zu (%.0f%%)  keymap changes %zu\n",
                result.name.c_str(), result.characters,
                static_cast<double>(result.characters) / result.seconds, result.exact,
                result.strings,
                100.0 * static_cast<double>(result.exact) / static_cast<double>(result.strings),
                result.keymap_changes);
    // Seconds are scaled to milliseconds per character: 0.5 s over 1000 characters is 0.5 ms.
    for (const auto& [process, seconds] : result.cpu)
        std::printf("%24s CPU %8.3f s  = %7.3f ms per character\n", process.c_str(), seconds,
                    1000.0 * seconds / static_cast<double>(result.characters));
}

}  // namespace

int main() {
    const auto strings = bench_strings();
    quillet::testing::TextWindow window(QUILLET_TEXT_WINDOW);
    const pid_t window_pid = window.pid();
    auto keyboard = quillet::platform::linux_desktop::create_xtest_keyboard();

    const Result ours =
        run("XTest backend", window, window_pid, strings, [&](const std::string& text) {
            // No pauses: the raw typing speed, as when a stopping session fast-forwards.
            std::atomic<bool> fast_forward{true};
            std::mutex turn;
            auto typed = quillet::output::type_text(text, fast_forward, *keyboard, turn);
            if (typed.is_error())
                std::fprintf(stderr, "type_text: %s\n", typed.error().to_string().c_str());
            return !typed.is_error();
        });
    const Result xdotool = run("xdotool type (12 ms)", window, window_pid, strings,
                               [](const std::string& text) { return run_xdotool(text) == 0; });

    std::printf("\n%zu strings, mixed Korean/ASCII\n", strings.size());
    report(ours);
    report(xdotool);
    const double ratio = (static_cast<double>(ours.characters) / ours.seconds) /
                         (static_cast<double>(xdotool.characters) / xdotool.seconds);
    std::printf("speed: %.1fx xdotool\n", ratio);
    // Mismatches of xdotool are printed but do not fail the program.
    return ours.exact == ours.strings ? 0 : 1;
}
