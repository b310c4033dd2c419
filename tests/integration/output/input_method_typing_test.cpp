// Typing while a Korean input method serves the focused application (the test runs under
// tests/support/input_method.sh): every text arrives exactly, in Hangul mode, in English mode and
// with a syllable left in composition, and afterwards the user's own keys compose as before.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <ibus.h>

#include <atomic>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/type_text.h"
#include "platform/linux/input_method/input_method_keyboard.h"
#include "platform/linux/xtest_keyboard.h"
#include "ibus_watch.h"
#include "text_window.h"
#include "typing_cases.h"

namespace quillet::output {
namespace {

// The user's own keyboard, which the application hands to its input method like any key.
class PhysicalKeys {
  public:
    virtual ~PhysicalKeys() = default;
    // At a fast typist's pace (30 ms a key): Qt hands keys to IBus asynchronously and can
    // reorder keys that come faster than its round trips, which no person's keys do.
    virtual void type(const std::string& letters) = 0;
    // ibus-hangul's and fcitx5's switch between Hangul and English (Shift+Space).
    virtual void switch_mode() = 0;
};

// Keys pressed on the X server.
class XKeys final : public PhysicalKeys {
  public:
    XKeys() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display)
            throw std::runtime_error("cannot open the display");
    }
    ~XKeys() override { XCloseDisplay(m_display); }
    XKeys(const XKeys&) = delete;
    XKeys& operator=(const XKeys&) = delete;

    void type(const std::string& letters) override {
        for (char letter : letters) {
            tap(letter == ' ' ? XK_space : static_cast<KeySym>(letter));
            ::usleep(30000);
        }
    }

    void switch_mode() override {
        const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
        XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
        tap(XK_space);
        XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
        XSync(m_display, False);
    }

  private:
    void tap(KeySym symbol) {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XSync(m_display, False);
    }

    Display* m_display;
};

// Key codes on a KWin session's own keyboard input (tests/support/kwin_desktop.sh), through the
// tests' fake-input program; KWin's keymap is the US layout.
class KwinKeys final : public PhysicalKeys {
  public:
    void type(const std::string& letters) override {
        for (char letter : letters) {
            run({letter == ' ' ? "57" : std::to_string(us_key_code(letter))});
            ::usleep(30000);
        }
    }
    void switch_mode() override { run({"+42", "57", "-42"}); }

  private:
    static int us_key_code(char letter) {
        static const std::string rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
        static const int first[] = {16, 30, 44};  // q, a, z
        for (int r = 0; r < 3; ++r)
            if (const auto at = rows[r].find(letter); at != std::string::npos)
                return first[r] + static_cast<int>(at);
        throw std::runtime_error(std::string("no test key for ") + letter);
    }
    static void run(const std::vector<std::string>& codes) {
        std::string command = QUILLET_KWIN_KEYS;
        for (const auto& code : codes)
            command += " " + code;
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("the KWin test keyboard failed");
    }
};

// The session's keyboard: KWin's when the test runs on a KWin session (no X server).
std::unique_ptr<PhysicalKeys> physical_keys() {
    if (!std::getenv("DISPLAY") && std::getenv("KWIN_LOG"))
        return std::make_unique<KwinKeys>();
    return std::make_unique<XKeys>();
}

// The engine IBus has selected; fcitx5 answers with its current input method.
std::string selected_engine() {
    const bool ibus = std::string(std::getenv("GTK_IM_MODULE") ?: "") == "ibus";
    FILE* pipe = ::popen(ibus ? "ibus engine 2>/dev/null" : "fcitx5-remote -n 2>/dev/null", "r");
    std::string out;
    char chunk[256];
    while (pipe && std::fgets(chunk, sizeof chunk, pipe))
        out += chunk;
    if (pipe)
        ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The window's input context reaches the input method some time after the window has the
// focus (on a Wayland session through the compositor): the user has typed into the window before
// dictating. fcitx5-remote says 0 while no context has the focus; IBus names its own placeholder
// context (the first it makes) then.
void expect_focused_context(bool ibus) {
    const char* ask =
        ibus ? "gdbus call --address \"$(ibus address)\" --dest org.freedesktop.IBus "
               "--object-path /org/freedesktop/IBus --method org.freedesktop.DBus.Properties.Get "
               "org.freedesktop.IBus CurrentInputContext 2>/dev/null"
             : "fcitx5-remote 2>/dev/null";
    const auto unfocused = [&](const std::string& answer) {
        return answer.empty() || (ibus ? answer.find("InputContext_1'") != std::string::npos
                                       : answer.starts_with("0"));
    };
    std::string answer;
    for (int i = 0; i < 200 && unfocused(answer); ++i) {
        if (i > 0)
            ::usleep(50000);
        FILE* pipe = ::popen(ask, "r");
        char chunk[256] = {};
        answer = pipe && std::fgets(chunk, sizeof chunk, pipe) ? std::string(chunk) : "";
        if (pipe)
            ::pclose(pipe);
    }
    ASSERT_FALSE(unfocused(answer)) << "no input context of the window has the focus: " << answer;
}

enum class Mode { English, Hangul, Composing };

class InputMethodTyping : public ::testing::TestWithParam<const char*> {};

TEST_P(InputMethodTyping, TextArrivesExactlyAndTheUsersModeStays) {
    const std::string app = GetParam();
    // The Qt 5 window serves Wayland desktops natively (FeatherPad is Qt 5 on X11).
    if (app == "qt" && std::getenv("WAYLAND_DISPLAY")) {
        ASSERT_EQ(::setenv("QT_QPA_PLATFORM", "wayland", 1), 0);
    }
    testing::TextWindow window =
        app == "gtk"  ? testing::TextWindow(QUILLET_TEXT_WINDOW, {}, true)
        : app == "qt" ? testing::TextWindow(QUILLET_QT_TEXT_WINDOW, {}, true)
                      : testing::TextWindow(QUILLET_TYPING_PEER, {app}, true);
    auto keys = physical_keys();
    const bool ibus = std::string(std::getenv("GTK_IM_MODULE") ?: "") == "ibus";
    // IBus tells any client what its engines compose; with fcitx5 only the GTK window and
    // Chromium's field show it.
    std::unique_ptr<testing::IbusWatch> composition;
    if (ibus)
        composition = std::make_unique<testing::IbusWatch>();
    const bool composing_seen = ibus || app == "gtk" || app == "chromium";
    auto keyboard = platform::linux_desktop::input_method::create_input_method_keyboard(
        platform::linux_desktop::create_xtest_keyboard());
    window.focus();
    ASSERT_NO_FATAL_FAILURE(expect_focused_context(ibus));
    // fcitx5's English mode is its keyboard layout, another input method than Hangul. As KWin's
    // input method fcitx5 keeps one state for every window, the mode the window before left it
    // in: the user switches to English first.
    if (!ibus && selected_engine() != "keyboard-us") {
        keys->switch_mode();
        for (int i = 0; i < 1000 && selected_engine() != "keyboard-us"; ++i)
            ::usleep(10000);
        ASSERT_EQ(selected_engine(), "keyboard-us");
    }
    std::string engine = ibus ? selected_engine() : "keyboard-us";
    ASSERT_FALSE(engine.empty());
    const auto cases = testing::typing_cases_and_long_line();
    for (const Mode mode : {Mode::English, Mode::Hangul, Mode::Composing}) {
        if (mode == Mode::Composing && !composing_seen)
            continue;  // no way to know when the keys have reached the input method
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const auto& c = cases[k];
            SCOPED_TRACE((mode == Mode::English   ? "English mode: "
                          : mode == Mode::Hangul ? "Hangul mode: "
                                                 : "composing: ") +
                         c.text);
            window.focus();
            if (mode == Mode::Hangul && k == 0) {
                keys->switch_mode();
                // The switch has taken effect before dictation starts.
                if (ibus) {
                    ASSERT_TRUE(composition->wait_for_hangul_mode());
                } else {
                    engine = "hangul";
                    for (int i = 0; i < 1000 && selected_engine() != engine; ++i)
                        ::usleep(10000);
                }
            }
            std::string before;
            if (mode == Mode::Composing) {
                before = "하";  // still being composed when dictation types
                if (ibus)
                    composition->forget();
                else if (app == "gtk")
                    window.watch_composing(before);
                keys->type("gk");
                if (ibus)
                    ASSERT_TRUE(composition->wait_for(before));
                else if (app == "gtk")
                    ASSERT_EQ(window.composing(), before);
                else
                    ASSERT_EQ(window.quiet_text(), before);  // Chromium's field shows it
            }
            std::atomic<bool> fast_forward{false};
            std::mutex turn;
            auto typed = type_text(c.text, fast_forward, *keyboard, turn);
            ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
            // The text shows without waiting for the user's next key (XIM clients get committed
            // text on the input method's own time, fcitx5 sends a Wayland frontend's output
            // when it next handles a Wayland event unless told to): then the user's next keys
            // compose as before the job.
            // (FeatherPad's text is read by saving its file, which is no passive look.)
            const std::string dictated = before + (c.expected.empty() ? c.text : c.expected);
            if (app != "featherpad") {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                std::string shown = window.text_now();
                while (shown != dictated && std::chrono::steady_clock::now() < limit) {
                    ::usleep(50000);
                    shown = window.text_now();
                }
                EXPECT_EQ(shown, dictated) << "before the user's next key";
            }
            keys->type("gks ");
            const std::string after = mode == Mode::English ? "gks " : "한 ";
            EXPECT_EQ(window.quiet_text(),
                      before + (c.expected.empty() ? c.text : c.expected) + after);
            EXPECT_EQ(selected_engine(), engine);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InputMethods, InputMethodTyping,
                         ::testing::Values("gtk", "xterm", "chromium", "featherpad", "qt"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

}  // namespace
}  // namespace quillet::output

namespace quillet::output {
namespace {

// The daemon's process, from the address file it writes for its clients.
pid_t input_method_daemon() {
    const char* path = ibus_get_socket_path();
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    pid_t pid = -1;
    char line[512];
    while (file && std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "IBUS_DAEMON_PID=", 16) == 0)
            pid = static_cast<pid_t>(std::atoi(line + 16));
    }
    if (file)
        std::fclose(file);
    return pid;
}

TEST(InputMethodFailure, DaemonKilledMidJobTypesNothingTwiceAndTheNextJobStillArrives) {
    if (std::string(std::getenv("GTK_IM_MODULE") ?: "") != "ibus")
        GTEST_SKIP() << "IBus only";
    testing::TextWindow window(QUILLET_TEXT_WINDOW, {}, true);
    auto keyboard = platform::linux_desktop::input_method::create_input_method_keyboard(
        platform::linux_desktop::create_xtest_keyboard());
    const pid_t daemon = input_method_daemon();
    ASSERT_GT(daemon, 0);
    window.focus();
    // Until the window's context has the daemon's focus, the text would go as keys.
    ASSERT_NO_FATAL_FAILURE(expect_focused_context(true));
    const std::string text = "첫 번째 문장입니다. 두 번째 문장입니다. 세 번째 문장입니다.";
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    bool killed = false;
    // The daemon goes at the first pause between words, once what was committed before it has
    // reached the window (a killed daemon drops what it has not sent on yet): what follows has
    // nowhere to go.
    auto typed = type_text(text, fast_forward, *keyboard, turn, [&](std::chrono::nanoseconds) {
        if (!killed) {
            for (int i = 0; i < 250 && window.text().empty(); ++i)
                ::usleep(20000);
            ::kill(daemon, SIGKILL);
            for (int i = 0; i < 500 && ::kill(daemon, 0) == 0; ++i)
                ::usleep(10000);
            killed = true;
        }
    });
    EXPECT_TRUE(killed);
    EXPECT_TRUE(typed.is_error());
    const std::string received = window.quiet_text();
    EXPECT_FALSE(received.empty());
    EXPECT_EQ(text.rfind(received, 0), 0u) << received;  // a beginning of it, nothing twice

    // Without a daemon the keys reach the window directly.
    window.focus();
    auto next = type_text("next job 다음", fast_forward, *keyboard, turn);
    ASSERT_FALSE(next.is_error()) << next.error().to_string();
    EXPECT_EQ(window.quiet_text(), "next job 다음");
}

// Jobs one after another, as a user dictates short phrases: each selects our engine, commits and
// gives the user's engine back. The applications report their cursor to whichever engine is
// selected after each commit; ibus-daemon (1.5.27) aborted when one of our connections closed
// while it was still passing such a report on (seen in about one job in fifty on a many-core
// machine).
TEST(InputMethodFailure, ManyJobsInARowLeaveTheDaemonRunning) {
    if (std::string(std::getenv("GTK_IM_MODULE") ?: "") != "ibus")
        GTEST_SKIP() << "IBus only";
    const pid_t daemon = input_method_daemon();
    ASSERT_GT(daemon, 0);
    auto keyboard = platform::linux_desktop::input_method::create_input_method_keyboard(
        platform::linux_desktop::create_xtest_keyboard());
    std::atomic<bool> fast_forward{true};
    std::mutex turn;
    for (const char* app : {"gtk", "chromium"}) {
        SCOPED_TRACE(app);
        testing::TextWindow window = std::string(app) == "gtk"
                                         ? testing::TextWindow(QUILLET_TEXT_WINDOW, {}, true)
                                         : testing::TextWindow(QUILLET_TYPING_PEER, {app}, true);
        window.focus();
        ASSERT_NO_FATAL_FAILURE(expect_focused_context(true));
        std::string expected;
        for (int job = 0; job < 60; ++job) {
            const std::string phrase = "짧은 말 " + std::to_string(job) + " ";
            auto typed = type_text(phrase, fast_forward, *keyboard, turn);
            ASSERT_FALSE(typed.is_error()) << "job " << job << ": " << typed.error().to_string();
            expected += phrase;
            ASSERT_EQ(::kill(daemon, 0), 0) << "the daemon ended after job " << job;
        }
        EXPECT_EQ(window.quiet_text(), expected);
    }
    EXPECT_EQ(input_method_daemon(), daemon);
    EXPECT_EQ(selected_engine(), "hangul");
}

// Another program that has taken our engine's name with the daemon and makes no engine when
// asked: the daemon then cannot select ours, as when it refuses engines registered at run time.
class RefusingEngine {
  public:
    RefusingEngine() : m_context(g_main_context_new()) {
        m_thread = std::thread([this] { serve(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_state != State::Starting; });
        if (m_state != State::Registered)
            throw std::runtime_error("the refusing engine could not register");
    }
    ~RefusingEngine() {
        m_stop = true;
        g_main_context_wakeup(m_context);
        m_thread.join();
        g_main_context_unref(m_context);
    }
    RefusingEngine(const RefusingEngine&) = delete;
    RefusingEngine& operator=(const RefusingEngine&) = delete;

  private:
    enum class State { Starting, Registered, Failed };

    void serve() {
        g_main_context_push_thread_default(m_context);
        GDBusConnection* connection = testing::connect_to_ibus();
        IBusFactory* factory = connection ? ibus_factory_new(connection) : nullptr;
        GVariant* registered = nullptr;
        if (factory) {
            g_object_ref_sink(factory);
            g_signal_connect(factory, "create-engine",
                             G_CALLBACK(+[](IBusFactory*, const char*, gpointer) -> IBusEngine* {
                                 return nullptr;
                             }),
                             nullptr);
            IBusComponent* component = ibus_component_new_varargs(
                "name", "io.quillet.Refusing", "description", "refuses", "version", "1",
                "license", "", "author", "", "homepage", "", "command_line", "", "textdomain", "",
                nullptr);
            g_object_ref_sink(component);
            ibus_component_add_engine(
                component, ibus_engine_desc_new_varargs("name", "quillet-typing", "longname", "x",
                                                        "language", "other", "layout", "default",
                                                        nullptr));
            registered = g_dbus_connection_call_sync(
                connection, "org.freedesktop.IBus", "/org/freedesktop/IBus",
                "org.freedesktop.IBus", "RegisterComponent",
                g_variant_new("(v)", ibus_serializable_serialize_object(IBUS_SERIALIZABLE(component))),
                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            g_object_unref(component);
        }
        {
            std::lock_guard lock(m_mutex);
            m_state = registered ? State::Registered : State::Failed;
        }
        m_changed.notify_all();
        if (registered)
            g_variant_unref(registered);
        while (registered && !m_stop)
            g_main_context_iteration(m_context, TRUE);
        if (factory) {
            ibus_object_destroy(IBUS_OBJECT(factory));
            g_object_unref(factory);
        }
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
    }

    GMainContext* m_context;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Starting;
    std::atomic<bool> m_stop{false};
};

// With our engine refused, the text goes in as keys: ibus-hangul is put in English mode for
// the job, so that it does not read the keys as Hangul, and in Hangul mode again after it. The
// keys pass through the input method (GTK's module, xterm's XIM, Chromium's module) and are
// handled before a spare key changes and before the mode is put back.
class EngineRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(EngineRefused, TypesKeysInEnglishModeAndHangulModeStays) {
    if (std::string(std::getenv("GTK_IM_MODULE") ?: "") != "ibus")
        GTEST_SKIP() << "IBus only";
    const std::string app = GetParam();
    testing::TextWindow window = app == "gtk" ? testing::TextWindow(QUILLET_TEXT_WINDOW, {}, true)
                                              : testing::TextWindow(QUILLET_TYPING_PEER, {app}, true);
    testing::IbusWatch composition;
    auto keys = physical_keys();
    auto keyboard = platform::linux_desktop::input_method::create_input_method_keyboard(
        platform::linux_desktop::create_xtest_keyboard());
    window.focus();
    ASSERT_NO_FATAL_FAILURE(expect_focused_context(true));
    keys->switch_mode();
    ASSERT_TRUE(composition.wait_for_hangul_mode());
    RefusingEngine refusing;
    const auto cases = testing::typing_cases_and_long_line();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        window.focus();
        std::atomic<bool> fast_forward{false};
        std::mutex turn;
        auto typed = type_text(c.text, fast_forward, *keyboard, turn);
        ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
        keys->type("gks ");
        EXPECT_EQ(window.quiet_text(), (c.expected.empty() ? c.text : c.expected) + "한 ");
        EXPECT_EQ(selected_engine(), "hangul");
    }
}

INSTANTIATE_TEST_SUITE_P(InputMethodFailure, EngineRefused,
                         ::testing::Values("gtk", "xterm", "chromium"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

TEST(InputMethodFailure, ProgramKilledMidJobGetsTheUsersEngineBackAtTheNextStart) {
    if (std::string(std::getenv("GTK_IM_MODULE") ?: "") != "ibus")
        GTEST_SKIP() << "IBus only";
    testing::TextWindow window(QUILLET_TEXT_WINDOW, {}, true);
    window.focus();
    ASSERT_NO_FATAL_FAILURE(expect_focused_context(true));
    const std::string engine = selected_engine();
    ASSERT_FALSE(engine.empty());
    const pid_t child = ::fork();
    if (child == 0) {
        // The program, killed in the middle of a job while its own engine is selected.
        auto keyboard = platform::linux_desktop::input_method::create_input_method_keyboard(
            platform::linux_desktop::create_xtest_keyboard());
        std::atomic<bool> fast_forward{false};
        std::mutex turn;
        (void)type_text("하나 둘 셋", fast_forward, *keyboard, turn,
                        [](std::chrono::nanoseconds) { ::raise(SIGKILL); });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Once the daemon has noticed the engine's connection go (IBus 1.5.27 then selects none).
    for (int i = 0; i < 500 && selected_engine() == "quillet-typing"; ++i)
        ::usleep(10000);

    platform::linux_desktop::input_method::recover_interrupted_typing();
    EXPECT_EQ(selected_engine(), engine);
}

}  // namespace
}  // namespace quillet::output
