#include "platform/linux/xtest_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <algorithm>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet::platform::linux_desktop {

namespace {

constexpr const char* NO_PERMISSION =
    "the application does not have the permission to simulate input";
constexpr const char* NO_CONNECTION =
    "no connection could be established: (failed creating event source)";
constexpr const char* NO_EVENT = "failed creating event to enter the text";

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct KeyboardDescFree {
    void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, XkbAllComponentsMask, True); }
};
using KeyboardDescPtr = std::unique_ptr<XkbDescRec, KeyboardDescFree>;

struct ModifierMapFree {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};
using ModifierMapPtr = std::unique_ptr<XModifierKeymap, ModifierMapFree>;

// Xlib reports failed requests through one process-wide handler, whose default ends the
// process. Errors on our own connections are kept here for the call that caused them;
// errors on other connections go on to the handler that was installed before.
class RequestErrors {
  public:
    static void watch(Display* display) {
        std::lock_guard lock(s_mutex);
        s_errors[display] = std::nullopt;
        const XErrorHandler before = XSetErrorHandler(&RequestErrors::handle);
        if (before != &RequestErrors::handle)
            s_previous = before;
    }

    static void forget(Display* display) {
        std::lock_guard lock(s_mutex);
        s_errors.erase(display);
    }

    // The first error since the last call, as text.
    [[nodiscard]] static std::optional<std::string> take(Display* display) {
        std::optional<XErrorEvent> error;
        {
            std::lock_guard lock(s_mutex);
            auto found = s_errors.find(display);
            if (found == s_errors.end() || !found->second)
                return std::nullopt;
            error = std::exchange(found->second, std::nullopt);
        }
        char text[160] = {};
        XGetErrorText(display, error->error_code, text, sizeof text);
        return std::string(text) + " (request " + std::to_string(error->request_code) + "." +
               std::to_string(error->minor_code) + ")";
    }

  private:
    static int handle(Display* display, XErrorEvent* event) {
        XErrorHandler previous;
        {
            std::lock_guard lock(s_mutex);
            auto found = s_errors.find(display);
            if (found != s_errors.end()) {
                if (!found->second)
                    found->second = *event;
                return 0;
            }
            previous = s_previous;
        }
        return previous ? previous(display, event) : 0;
    }

    static inline std::mutex s_mutex;
    static inline std::unordered_map<Display*, std::optional<XErrorEvent>> s_errors;
    static inline XErrorHandler s_previous = nullptr;
};

[[nodiscard]] std::string code_point_name(char32_t c) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
}

// Control characters have no key that would insert them; tabs and line breaks do.
[[nodiscard]] bool has_key(char32_t c) {
    if (c == U'\t' || c == U'\n' || c == U'\r' || c == 0x85)
        return true;
    return c >= 0x20 && !(c >= 0x7F && c <= 0x9F);
}

[[nodiscard]] KeySym keysym_for(char32_t c) {
    if (c == U'\t')
        return XK_Tab;
    if (c == U'\n' || c == U'\r' || c == 0x85)
        return XK_Return;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF))
        return c;
    return 0x01000000 | c;
}

// How long a focused window may take to answer the ping that follows a run. A window that
// stays silent this long is taken as hung, and is not asked again during the job.
constexpr auto PING_LIMIT = std::chrono::seconds(1);
// Windows that cannot be pinged get this long to read a run before the keys are unmapped.
constexpr auto SETTLE_WITHOUT_PING = std::chrono::milliseconds(50);

struct WindowPropertyFree {
    void operator()(void* data) const { XFree(data); }
};

struct Stroke {
    KeyCode code;
    bool shifted;
};

class XTestKeyboard final : public Keyboard {
  public:
    ~XTestKeyboard() override { close(); }

    ErrorOr<void> open() override {
        close();
        const char* name = std::getenv("DISPLAY");
        DisplayPtr display(XOpenDisplay(nullptr));
        if (!display)
            return Error(NO_CONNECTION, std::string("XOpenDisplay: cannot open display \"") +
                                            (name ? name : "") + "\"");
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
            return Error(NO_PERMISSION, "XTestQueryExtension: the X server offers no XTEST");
        int opcode;
        major = XkbMajorVersion;
        minor = XkbMinorVersion;
        if (!XkbQueryExtension(display.get(), &opcode, &event_base, &error_base, &major, &minor))
            return Error(NO_CONNECTION, "XkbQueryExtension: the X server offers no XKEYBOARD");
        RequestErrors::watch(display.get());
        // Answers to pings arrive as messages to the root window.
        XSelectInput(display.get(), DefaultRootWindow(display.get()), SubstructureNotifyMask);
        m_wm_protocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
        m_net_wm_ping = XInternAtom(display.get(), "_NET_WM_PING", False);
        m_display = std::move(display);
        m_after_carriage_return = false;
        m_silent_window = None;
        return {};
    }

    ErrorOr<void> type_run(std::u32string_view run) override {
        if (!m_display)
            return Error(NO_EVENT, "the keyboard is not open");
        for (char32_t c : run) {
            if (!has_key(c))
                return Error(NO_EVENT, code_point_name(c) + " has no key to type it with");
        }
        std::vector<KeySym> keysyms;
        keysyms.reserve(run.size());
        for (char32_t c : run) {
            // A carriage return and the line feed after it make one line break.
            const bool joins_break = c == U'\n' && m_after_carriage_return;
            m_after_carriage_return = c == U'\r';
            if (!joins_break)
                keysyms.push_back(keysym_for(c));
        }
        if (keysyms.empty())
            return {};

        TRY(release_held_modifiers());
        auto typed = load_layout();
        if (!typed.is_error())
            typed = type_keysyms(keysyms);
        relock_caps_lock();
        return typed;
    }

    void close() override {
        if (!m_display)
            return;
        if (m_remapped)
            (void)restore_spare_keys();
        relock_caps_lock();
        XSync(m_display.get(), False);
        RequestErrors::forget(m_display.get());
        m_layout_desc.reset();
        m_display.reset();
    }

  private:
    [[nodiscard]] ErrorOr<void> type_keysyms(const std::vector<KeySym>& keysyms) {
        // Characters off the layout get spare keys; when the spares run out the run goes
        // out in parts, each with its own keymap change.
        std::vector<Stroke> strokes;
        std::vector<std::pair<KeyCode, KeySym>> assigned;
        for (KeySym keysym : keysyms) {
            if (auto found = m_layout.find(keysym); found != m_layout.end()) {
                strokes.push_back(found->second);
                continue;
            }
            auto same = std::find_if(assigned.begin(), assigned.end(),
                                     [&](const auto& entry) { return entry.second == keysym; });
            if (same != assigned.end()) {
                strokes.push_back(Stroke{same->first, false});
                continue;
            }
            if (m_spare_keys.empty())
                return Error(NO_EVENT,
                             "the keyboard map has no spare key for " + std::to_string(keysym));
            if (assigned.size() == m_spare_keys.size()) {
                TRY(type_strokes(strokes, assigned));
                strokes.clear();
                assigned.clear();
            }
            assigned.emplace_back(m_spare_keys[assigned.size()], keysym);
            strokes.push_back(Stroke{assigned.back().first, false});
        }
        return type_strokes(strokes, assigned);
    }

    void relock_caps_lock() {
        if (!m_caps_unlocked)
            return;
        m_caps_unlocked = false;
        XkbLockModifiers(m_display.get(), XkbUseCoreKbd, LockMask, LockMask);
        XFlush(m_display.get());
    }

    [[nodiscard]] ErrorOr<void> check(const char* call) {
        XSync(m_display.get(), False);
        if (auto error = RequestErrors::take(m_display.get()))
            return Error(NO_EVENT, Error(call, *error));
        return {};
    }

    // Releases every modifier key that is down (the hotkey's Ctrl+Shift, typically) and
    // any latched modifier, so that the typed keys arrive as plain text.
    [[nodiscard]] ErrorOr<void> release_held_modifiers() {
        Display* display = m_display.get();
        std::array<char, 32> down{};
        XQueryKeymap(display, down.data());
        ModifierMapPtr modifiers(XGetModifierMapping(display));
        if (!modifiers)
            return Error(NO_EVENT, "XGetModifierMapping failed");
        m_shift_key = 0;
        const int per_modifier = modifiers->max_keypermod;
        for (int index = 0; index < 8 * per_modifier; ++index) {
            const KeyCode code = modifiers->modifiermap[index];
            if (code == 0)
                continue;
            if (index / per_modifier == ShiftMapIndex && m_shift_key == 0)
                m_shift_key = code;
            if (down[code / 8] & (1 << (code % 8)))
                XTestFakeKeyEvent(display, code, False, CurrentTime);
        }
        XkbLatchModifiers(display, XkbUseCoreKbd, 0xFF, 0);
        return check("XTestFakeKeyEvent");
    }

    // Reads the keymap and the lock state, and works out which keysym each key gives with
    // and without Shift in the current group.
    [[nodiscard]] ErrorOr<void> load_layout() {
        Display* display = m_display.get();
        KeyboardDescPtr desc(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
        if (!desc)
            return Error(NO_EVENT, "XkbGetMap failed");
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
            return Error(NO_EVENT, "XkbGetState failed");
        // Windows apply Caps Lock to keys that do not consume it themselves, spare keys
        // included, so it is lifted while the run is typed and set again afterwards.
        if (state.locked_mods & LockMask) {
            XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
            m_caps_unlocked = true;
            state.locked_mods &= ~LockMask;
        }
        m_layout.clear();
        m_spare_keys.clear();
        for (bool shifted : {false, true}) {
            const unsigned mods = state.locked_mods | (shifted ? ShiftMask : 0);
            const unsigned core_state = XkbBuildCoreState(mods, state.group);
            for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
                if (!shifted && XkbKeyNumSyms(desc.get(), code) == 0)
                    m_spare_keys.push_back(static_cast<KeyCode>(code));
                unsigned consumed = 0;
                KeySym keysym = NoSymbol;
                if (XkbTranslateKeyCode(desc.get(), static_cast<KeyCode>(code), core_state,
                                        &consumed, &keysym) &&
                    keysym != NoSymbol)
                    m_layout.try_emplace(keysym, Stroke{static_cast<KeyCode>(code), shifted});
            }
        }
        if (m_shift_key == 0) {
            std::erase_if(m_layout, [](const auto& entry) { return entry.second.shifted; });
        }
        m_layout_desc = std::move(desc);
        return {};
    }

    [[nodiscard]] ErrorOr<void> type_strokes(
        const std::vector<Stroke>& strokes,
        const std::vector<std::pair<KeyCode, KeySym>>& assigned) {
        Display* display = m_display.get();
        if (!assigned.empty())
            TRY(map_spare_keys(assigned));
        for (const Stroke& stroke : strokes) {
            if (stroke.shifted)
                XTestFakeKeyEvent(display, m_shift_key, True, CurrentTime);
            XTestFakeKeyEvent(display, stroke.code, True, CurrentTime);
            XTestFakeKeyEvent(display, stroke.code, False, CurrentTime);
            if (stroke.shifted)
                XTestFakeKeyEvent(display, m_shift_key, False, CurrentTime);
        }
        TRY(check("XTestFakeKeyEvent"));
        if (!assigned.empty()) {
            // Windows look the keys up in the keymap only when they read the events, so the
            // spare keys keep their characters until the focused window has read the run.
            wait_until_focus_has_read();
            TRY(restore_spare_keys());
        }
        return {};
    }

    // The client window that has the keyboard focus, or its top-level ancestor that speaks
    // the window manager protocols.
    [[nodiscard]] Window focused_client() {
        Display* display = m_display.get();
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        const Window root = DefaultRootWindow(display);
        while (focus != None && focus != PointerRoot && focus != root) {
            Atom* protocols = nullptr;
            int count = 0;
            if (XGetWMProtocols(display, focus, &protocols, &count)) {
                std::unique_ptr<Atom, WindowPropertyFree> owned(protocols);
                return std::find(protocols, protocols + count, m_net_wm_ping) != protocols + count
                           ? focus
                           : None;
            }
            Window parent = None, root_return = None;
            Window* children = nullptr;
            unsigned child_count = 0;
            if (!XQueryTree(display, focus, &root_return, &parent, &children, &child_count))
                return None;
            if (children)
                XFree(children);
            focus = parent;
        }
        return None;
    }

    // Pings the focused window and waits for its answer: a window handles events in order,
    // so the answer means it has translated every key of the run.
    void wait_until_focus_has_read() {
        Display* display = m_display.get();
        const Window target = focused_client();
        (void)RequestErrors::take(display);
        if (target == None || target == m_silent_window) {
            std::this_thread::sleep_for(SETTLE_WITHOUT_PING);
            return;
        }
        const long token = static_cast<long>(++m_ping_serial);
        XEvent ping{};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = target;
        ping.xclient.message_type = m_wm_protocols;
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = static_cast<long>(m_net_wm_ping);
        ping.xclient.data.l[1] = token;
        ping.xclient.data.l[2] = static_cast<long>(target);
        XSendEvent(display, target, False, NoEventMask, &ping);
        XFlush(display);

        const auto deadline = std::chrono::steady_clock::now() + PING_LIMIT;
        while (true) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == m_wm_protocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == m_net_wm_ping &&
                    event.xclient.data.l[1] == token)
                    return;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                m_silent_window = target;
                return;
            }
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            if (::poll(&connection, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR)
                return;
        }
    }

    [[nodiscard]] ErrorOr<void> map_spare_keys(
        const std::vector<std::pair<KeyCode, KeySym>>& assigned) {
        XkbDescPtr desc = m_layout_desc.get();
        m_saved_keys.clear();
        KeyCode first = assigned.front().first, last = first;
        for (const auto& [code, keysym] : assigned) {
            m_saved_keys.emplace_back(code, desc->map->key_sym_map[code]);
            // Both levels carry the character and the key type consumes Shift and Lock, so
            // neither Caps Lock nor a stray Shift changes its case in the window.
            KeySym* syms = XkbResizeKeySyms(desc, code, 2);
            if (!syms)
                return Error(NO_EVENT, "XkbResizeKeySyms failed");
            syms[0] = keysym;
            syms[1] = keysym;
            XkbSymMapRec& entry = desc->map->key_sym_map[code];
            entry.kt_index[0] = XkbAlphabeticIndex;
            entry.group_info = XkbSetNumGroups(0, 1);
            entry.width = 2;
            first = std::min(first, code);
            last = std::max(last, code);
        }
        m_changed_first = first;
        m_changed_count = static_cast<unsigned char>(last - first + 1);
        m_remapped = true;
        TRY(send_key_syms("XkbSetMap"));
        return {};
    }

    [[nodiscard]] ErrorOr<void> restore_spare_keys() {
        XkbDescPtr desc = m_layout_desc.get();
        for (const auto& [code, saved] : m_saved_keys) {
            XkbResizeKeySyms(desc, code, 0);
            XkbSymMapRec& entry = desc->map->key_sym_map[code];
            std::copy(std::begin(saved.kt_index), std::end(saved.kt_index),
                      std::begin(entry.kt_index));
            entry.group_info = saved.group_info;
            entry.width = saved.width;
        }
        m_saved_keys.clear();
        m_remapped = false;
        return send_key_syms("XkbSetMap");
    }

    [[nodiscard]] ErrorOr<void> send_key_syms(const char* call) {
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = m_changed_first;
        changes.num_key_syms = m_changed_count;
        if (!XkbChangeMap(m_display.get(), m_layout_desc.get(), &changes))
            return Error(NO_EVENT, std::string(call) + " failed");
        return check(call);
    }

    DisplayPtr m_display;
    KeyboardDescPtr m_layout_desc;
    std::unordered_map<KeySym, Stroke> m_layout;
    std::vector<KeyCode> m_spare_keys;
    std::vector<std::pair<KeyCode, XkbSymMapRec>> m_saved_keys;
    KeyCode m_changed_first = 0;
    unsigned char m_changed_count = 0;
    KeyCode m_shift_key = 0;
    bool m_remapped = false;
    bool m_caps_unlocked = false;
    bool m_after_carriage_return = false;
    Atom m_wm_protocols = None;
    Atom m_net_wm_ping = None;
    Window m_silent_window = None;
    unsigned long m_ping_serial = 0;
};

}  // namespace

std::unique_ptr<Keyboard> create_xtest_keyboard() {
    return std::make_unique<XTestKeyboard>();
}

}  // namespace quillet::platform::linux_desktop
