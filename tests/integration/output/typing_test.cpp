// Real typing into a GTK text field under a real X server (DISPLAY), through XTest.
#include <mutex>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "output/type_text.h"
#include "platform/linux/xtest_keyboard.h"
#include "support/scoped_env.h"
#include "text_window.h"
#include "typing_cases.h"

// Handed to the Xvfb child in ExtraServer, which thereby inherits this process's environment.
extern char** environ;

namespace quillet::output {
namespace {

using namespace std::chrono_literals;

// Returns at once from each pause type_text asks for, so tests that pass it type at full speed.
const Sleep NO_PAUSES = [](std::chrono::nanoseconds) {};

// The test's own connection: it holds keys down and reads the keymap like another client.
class TestDisplay {
  public:
    TestDisplay() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display)
            throw std::runtime_error("no X display; run under tests/support/desktop.sh");
    }
    ~TestDisplay() { XCloseDisplay(m_display); }

    // The key is looked up in the server's keymap, so the keysym has to be on the layout. XSync
    // returns only after the server has handled the event, so the key really is down or up when
    // the caller goes on.
    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), down ? True : False,
                          CurrentTime);
        XSync(m_display, False);
    }

    [[nodiscard]] bool is_down(KeySym keysym) {
        // One bit for each of the 256 keycodes, lowest bit first: keycode 37 is bit 5 of byte 4.
        std::array<char, 32> keys{};
        XQueryKeymap(m_display, keys.data());
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        return keys[code / 8] & (1 << (code % 8));
    }

    // A passive grab like the hotkey's: while the key is down every key event goes to this client.
    void grab(KeySym keysym) {
        // AnyModifier lets the grab take effect whatever modifiers are down, Caps Lock included.
        // ungrab() names the same key, modifier and window to end it.
        XGrabKey(m_display, XKeysymToKeycode(m_display, keysym), AnyModifier,
                 DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
    }

    void ungrab(KeySym keysym) {
        XUngrabKey(m_display, XKeysymToKeycode(m_display, keysym), AnyModifier,
                   DefaultRootWindow(m_display));
        XSync(m_display, False);
    }

    void set_caps_lock(bool on) {
        // The first LockMask names the modifier to change and the last argument its new state, so
        // other locks such as Num Lock stay as they are.
        XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(m_display, False);
    }

    [[nodiscard]] bool caps_lock() {
        XkbStateRec state{};
        XkbGetState(m_display, XkbUseCoreKbd, &state);
        // Looks at the locked modifiers alone, so a Caps Lock that is merely held down does not
        // count.
        return state.locked_mods & LockMask;
    }

    // Every key's type, groups and symbols, as one comparable list.
    [[nodiscard]] std::vector<unsigned long> keymap() {
        XkbDescPtr desc = XkbGetMap(m_display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        std::vector<unsigned long> out;
        for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
            const XkbSymMapRec& entry = desc->map->key_sym_map[code];
            // Packs three small values into one number: keycode 38 with group info 1 and width 2
            // gives 0x26010002. A key that changes only its shape thus shows up as well as one
            // that changes its symbols.
            out.push_back(static_cast<unsigned long>(code) << 24 | entry.group_info << 16 |
                          entry.width);
            for (int group = 0; group < XkbNumKbdGroups; ++group)
                out.push_back(entry.kt_index[group]);
            for (int i = 0; i < XkbKeyNumSyms(desc, code); ++i)
                out.push_back(XkbKeySymsPtr(desc, code)[i]);
        }
        // True frees the description itself along with its parts; the list holds copies of the
        // numbers.
        XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
        return out;
    }

  private:
    Display* m_display;
};

// The window is started once for the whole suite, while each test gets a keyboard and a display
// connection of its own. The field keeps its text between tests, so each test calls focus() before
// typing, directly or through type_into_window().
class XTyping : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { s_window = new testing::TextWindow(QUILLET_TEXT_WINDOW); }
    static void TearDownTestSuite() {
        delete s_window;
        s_window = nullptr;
    }

    // Types into the emptied, focused field and returns what the field holds afterwards.
    std::string type_into_window(const std::string& text, ErrorOr<void>* result = nullptr,
                                 const Sleep& sleep = NO_PAUSES) {
        s_window->focus();
        std::atomic<bool> fast_forward{false};
        std::mutex turn;
        auto typed = type_text(text, fast_forward, *m_keyboard, turn, sleep);
        // Without a result pointer typing has to succeed. With one the caller judges the error,
        // and the text is still read to show how far typing got.
        if (result)
            *result = typed;
        else
            EXPECT_FALSE(typed.is_error()) << typed.error().to_string();
        return s_window->text();
    }

    static inline testing::TextWindow* s_window = nullptr;
    std::unique_ptr<platform::Keyboard> m_keyboard =
        platform::linux_desktop::create_xtest_keyboard();
    TestDisplay m_x;
};

TEST_F(XTyping, EveryKindOfTextArrivesExactlyAndTheKeymapIsRestored) {
    const auto cases = testing::typing_cases();
    // Read before the first job and compared after the last, because characters off the layout are
    // typed by giving spare keys other symbols for a time.
    const auto keymap_before = m_x.keymap();
    for (const auto& c : cases) {
        // Only the case with mixed line breaks sets expected: its \r\n, \r and U+0085 each arrive
        // as \n.
        const std::string expected = c.expected.empty() ? c.text : c.expected;
        EXPECT_EQ(type_into_window(c.text), expected);
    }
    EXPECT_EQ(m_x.keymap(), keymap_before);
}

TEST_F(XTyping, PacedTypingWithRealPauses) {
    const std::string text = "천천히 한 단어씩 typed word by word.";
    EXPECT_EQ(type_into_window(text, nullptr, sleep_for_real), text);
}

TEST_F(XTyping, HeldCtrlShiftDoNotTurnTextIntoShortcuts) {
    s_window->focus();
    // With Ctrl still down, the single letters a, c, v and z of the text would select all, copy,
    // paste and undo instead of being typed.
    m_x.key(XK_Control_L, true);
    m_x.key(XK_Shift_L, true);
    std::atomic<bool> fast_forward{false};
    const std::string text = "select all? a c v z 안녕 Hello";
    std::mutex turn;
    auto typed = type_text(text, fast_forward, *m_keyboard, turn, NO_PAUSES);
    ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
    EXPECT_EQ(s_window->text(), text);
    // The test never releases the two keys itself, so typing must have let go of them and left
    // them up.
    EXPECT_FALSE(m_x.is_down(XK_Control_L));
    EXPECT_FALSE(m_x.is_down(XK_Shift_L));
}

// Text arriving while the user still holds the hotkey (its grab active) or presses it again to
// stop while the rest is typed: typing waits for the key to come up instead of losing text.
TEST_F(XTyping, TextIsTypedOnlyOnceTheGrabbedHotkeyIsReleased) {
    s_window->focus();
    m_x.grab(XK_F9);
    m_x.key(XK_F9, true);
    // typing waits on this thread, so another one has to release F9. It opens its own TestDisplay,
    // which keeps the two threads off one Xlib connection.
    std::thread release([this] {
        std::this_thread::sleep_for(300ms);
        TestDisplay other;
        other.key(XK_F9, false);
    });
    std::atomic<bool> fast_forward{false};
    const std::string text = " 말 spoken while the hotkey is held";
    std::mutex turn;
    auto typed = type_text(text, fast_forward, *m_keyboard, turn, NO_PAUSES);
    // Joined before the first ASSERT, which leaves the test on failure: destroying a thread that
    // is still joinable would end the whole process.
    release.join();
    m_x.ungrab(XK_F9);
    ASSERT_FALSE(typed.is_error()) << typed.error().to_string();
    EXPECT_EQ(s_window->text(), text);
}

TEST_F(XTyping, CapsLockChangesNothingAndStaysOn) {
    m_x.set_caps_lock(true);
    const std::string text = "Mixed Case été ÉTÉ łódź 123 !?";
    EXPECT_EQ(type_into_window(text), text);
    EXPECT_TRUE(m_x.caps_lock());
    // The lock belongs to the server, not to this connection, and would carry over into the next
    // tests. The checks above are EXPECTs, so a failed one still gets here.
    m_x.set_caps_lock(false);
}

TEST_F(XTyping, ControlCharactersAreReportedNotLost) {
    const auto keymap_before = m_x.keymap();
    ErrorOr<void> result;
    // The piece with U+0007 is given up as a whole: " second" is missing too, although it comes
    // before the control character.
    EXPECT_EQ(type_into_window("first second\u0007third", &result), "first");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "failed creating event to enter the text");
    EXPECT_NE(result.error().to_string().find("U+0007"), std::string::npos)
        << result.error().to_string();
    // An error halfway must also leave the keymap as it was.
    EXPECT_EQ(m_x.keymap(), keymap_before);
}

TEST_F(XTyping, TenThousandCharacterBatch) {
    // Line breaks keep the field's paragraphs short: a GTK text view lays a whole paragraph
    // out again on every key, which would make a single 10 000-character line crawl.
    std::string text;
    // Each fourth piece ends its line: i = 3 adds "문장 3번, typed fast!" and a line break, the three
    // before it the dictation phrase.
    for (int i = 0; quillet::text::char_count(text) < 10'000; ++i)
        text += (i % 4 == 3 ? "문장 " + std::to_string(i) + "번, typed fast!\n"
                            : " 받아쓰기 dictation 😀");
    // The loop above can overshoot 10 000, so the text is cut to length as code points. Cutting
    // the UTF-8 string by bytes could split a character such as 😀, which takes four.
    std::u32string characters;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = quillet::text::decode_utf8(text, offset);
        characters += decoded->code_point;
        offset += decoded->length;
    }
    characters.resize(10'000);
    std::string batch;
    for (char32_t c : characters)
        quillet::text::append_utf8(batch, c);
    EXPECT_EQ(type_into_window(batch), batch);
}

// Starts a bare Xvfb of its own (no window manager) with extra arguments; stopped by PID.
// Without -noreset it resets when its last client leaves, refusing connections meanwhile.
class ExtraServer {
  public:
    explicit ExtraServer(std::vector<std::string> extra) {
        // A plain pipe without close-on-exec, because the child must inherit the write end under
        // the very number given to -displayfd. Xvfb picks a free display, and writes its number
        // there once it accepts clients.
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe");
        std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(ready[1]),
                                         "-nolisten", "tcp",        "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        // Holds pointers into args, so args must not change until the child is spawned.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        char number[32] = {};
        // The parent's write end is closed by now, so an Xvfb that exits early yields 0 here
        // instead of blocking the read. A failed spawn counts as -1, and both end in the exception
        // below.
        const ssize_t got = spawned == 0 ? ::read(ready[0], number, sizeof number - 1) : -1;
        ::close(ready[0]);
        if (got <= 0)
            throw std::runtime_error("Xvfb did not start");
        // Leaves out a newline at the end: "7\n" gives got = 2, one character is kept, and the
        // display is ":7".
        m_display =
            ":" + std::string(number, static_cast<std::size_t>(got - (number[got - 1] == '\n')));
    }
    ~ExtraServer() {
        ::kill(m_pid, SIGTERM);
        // Collecting the exit status keeps the ended server from staying behind as a zombie.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    [[nodiscard]] const std::string& display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

TEST(XTestKeyboardOpen, ErrorTexts) {
    // One keyboard serves both parts: a failed open() must leave it usable, and the next open()
    // has to look at DISPLAY again.
    auto keyboard = platform::linux_desktop::create_xtest_keyboard();
    testing::ScopedEnv env;
    {
        env.set("DISPLAY", ":65000");
        auto opened = keyboard->open();
        ASSERT_TRUE(opened.is_error());
        EXPECT_EQ(opened.error().message(),
                  "no connection could be established: (failed creating event source)");
    }
    {
        // This server accepts the connection but lacks the XTEST extension, so the error differs
        // from the one for a missing server.
        ExtraServer without_xtest({"-extension", "XTEST"});
        env.set("DISPLAY", without_xtest.display());
        auto opened = keyboard->open();
        ASSERT_TRUE(opened.is_error());
        EXPECT_EQ(opened.error().message(),
                  "the application does not have the permission to simulate input");
        // Through type_text, nothing is typed and the error comes back as it is.
        std::atomic<bool> fast_forward{false};
        std::mutex turn;
        auto typed = type_text("hello", fast_forward, *keyboard, turn);
        ASSERT_TRUE(typed.is_error());
        EXPECT_EQ(typed.error().message(),
                  "the application does not have the permission to simulate input");
    }
}

}  // namespace
}  // namespace quillet::output
