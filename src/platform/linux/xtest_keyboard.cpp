#include "platform/linux/xtest_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "platform/linux/client_activity.h"
#include "platform/linux/spare_key_table.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x_request_errors.h"

namespace quillet::platform::linux_desktop {

namespace {


// How long the focused window may take to answer a ping around a keymap change. A window
// silent this long is taken as hung and not asked again during the job.
constexpr auto PING_LIMIT = std::chrono::seconds(1);
// How long a local client that cannot be pinged may take to handle the keys it was sent, as
// seen in /proc. One that never settles (busy for its own reasons) is not watched again.
constexpr auto SETTLE_LIMIT = std::chrono::seconds(2);
// How often /proc is looked at while a client settles.
constexpr auto SETTLE_POLL = std::chrono::milliseconds(1);
// A client that neither answers pings nor can be watched (remote, or never idle) gets this
// pause; only these clients can still lose characters on a busy machine.
constexpr auto SETTLE_BLIND = std::chrono::milliseconds(50);
// How long typing waits for keys the user still holds, at most once per job. While the
// hotkey's key is down its passive grab is active and every key event goes to the grabbing
// client, so keys typed then would never reach the focused window.
constexpr auto HELD_KEY_LIMIT = std::chrono::seconds(2);
// How far ahead in the following text spare keys are prepared.
constexpr std::size_t LOOK_AHEAD_CHARACTERS = 200;

struct KeyboardDescFree {
    void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, XkbAllComponentsMask, True); }
};
using KeyboardDescPtr = std::unique_ptr<XkbDescRec, KeyboardDescFree>;

struct ModifierMapFree {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};
using ModifierMapPtr = std::unique_ptr<XModifierKeymap, ModifierMapFree>;

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

[[nodiscard]] KeySym keysym_for(char32_t c) {
    if (c == U'\t')
        return XK_Tab;
    if (text::is_line_break(c))
        return XK_Return;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF))
        return c;
    return 0x01000000 | c;
}

struct Stroke {
    KeyCode code;
    bool shifted;
};

class XTestKeyboard final : public Keyboard {
  public:
    ~XTestKeyboard() override { close(); }

    ErrorOr<void> open() override {
        close();
        auto opened = open_display();
        if (opened.is_error())
            return Error(NO_CONNECTION, opened.release_error());
        DisplayPtr display = opened.release_value();
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
            return Error(NO_PERMISSION, "XTestQueryExtension: the X server offers no XTEST");
        int opcode;
        major = XkbMajorVersion;
        minor = XkbMinorVersion;
        if (!XkbQueryExtension(display.get(), &opcode, &event_base, &error_base, &major, &minor))
            return Error(NO_CONNECTION, "XkbQueryExtension: the X server offers no XKEYBOARD");
        // Raw events reach every client that asks, grabs or not, from version 2.1 on.
        int xi_event, xi_error;
        int xi_major = 2, xi_minor = 2;
        if (!XQueryExtension(display.get(), "XInputExtension", &m_xi_opcode, &xi_event,
                             &xi_error) ||
            XIQueryVersion(display.get(), &xi_major, &xi_minor) != Success || xi_minor < 1)
            m_xi_opcode = -1;
        XRequestErrors::watch(display.get());
        m_display = std::move(display);
        m_gave_up_on_held_keys = false;
        // Answers to pings arrive as messages to the root window, sent with either mask
        // depending on the toolkit (Qt 5 uses StructureNotify, Chromium SubstructureNotify).
        XSelectInput(m_display.get(), DefaultRootWindow(m_display.get()),
                     StructureNotifyMask | SubstructureNotifyMask);
        m_wm_protocols = XInternAtom(m_display.get(), "WM_PROTOCOLS", False);
        m_net_wm_ping = XInternAtom(m_display.get(), "_NET_WM_PING", False);
        m_xim_servers = XInternAtom(m_display.get(), "XIM_SERVERS", False);
        if (auto loaded = load_layout(); loaded.is_error()) {
            Error error(NO_CONNECTION, loaded.release_error());
            close();
            return error;
        }
        return {};
    }

    ErrorOr<void> type_run(std::u32string_view run, std::string_view following) override {
        if (!m_display)
            return Error(NO_EVENT, "the keyboard is not open");
        for (char32_t c : run) {
            if (!text::is_typeable(c))
                return Error(NO_EVENT, text::code_point_name(c) + " has no key to type it with");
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

        auto down = keys_down();
        if (wait_for_held_keys(down))
            down = keys_down();
        TRY(release_held_modifiers(down));
        TRY(lift_caps_lock());
        auto typed = type_keysyms(keysyms, following);
        relock_caps_lock();
        // An input method hands keys back on its own time, and a toolkit queues a key handed
        // back behind the keys that came meanwhile: each run is handled before the next goes.
        if (m_key_filter && !typed.is_error())
            sync_with_focus();
        return typed;
    }

    void close() override {
        if (!m_display)
            return;
        // Keys still inside an input method are looked up, or composed, only once it hands
        // them back.
        if (m_key_filter)
            sync_with_focus();
        if (!m_spares.occupied_keys().empty()) {
            // The last keys typed with spare keys must be read before the keys lose them.
            const auto keys = m_spares.occupied_keys();
            if (m_spare_keys_unread && !m_key_filter)
                sync_with_focus();
            m_spares.clear();
            (void)send_spare_keys(keys);
        }
        relock_caps_lock();
        XSync(m_display.get(), False);
        XRequestErrors::forget(m_display.get());
        m_desc.reset();
        m_display.reset();
        m_layout.clear();
        m_spare_codes.clear();
        m_spare_saved.clear();
        m_spares = SpareKeyTable(0);
        m_spare_keys_unread = false;
        m_core_key_changes = false;
        m_after_carriage_return = false;
        m_silent_window = None;
        m_restless_pid = 0;
        m_restless_server = 0;
        m_input_method_servers.reset();
    }

    void set_key_filter(std::function<void()> settle) override { m_key_filter = std::move(settle); }

  private:
    [[nodiscard]] ErrorOr<void> check(const char* call) {
        XSync(m_display.get(), False);
        if (auto error = XRequestErrors::take(m_display.get()))
            return Error(NO_EVENT, Error(call, *error));
        return {};
    }

    // Reads the keymap once per job: which keysym each key gives with and without Shift in
    // the current group, and which keys carry nothing and can be lent out.
    [[nodiscard]] ErrorOr<void> load_layout() {
        Display* display = m_display.get();
        m_desc.reset(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
        if (!m_desc)
            return Error("XkbGetMap failed");
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
            return Error("XkbGetState failed");
        m_modifiers.reset(XGetModifierMapping(display));
        if (!m_modifiers)
            return Error("XGetModifierMapping failed");
        m_shift_key = 0;
        for (int i = 0; i < m_modifiers->max_keypermod && m_shift_key == 0; ++i)
            m_shift_key = m_modifiers->modifiermap[ShiftMapIndex * m_modifiers->max_keypermod + i];

        // Caps Lock is lifted while typing, so the layout is read without it.
        const unsigned locked = state.locked_mods & ~LockMask;
        for (bool shifted : {false, true}) {
            if (shifted && m_shift_key == 0)
                break;
            const unsigned core_state =
                XkbBuildCoreState(locked | (shifted ? ShiftMask : 0), state.group);
            for (int code = m_desc->min_key_code; code <= m_desc->max_key_code; ++code) {
                unsigned consumed = 0;
                KeySym keysym = NoSymbol;
                if (XkbTranslateKeyCode(m_desc.get(), static_cast<KeyCode>(code), core_state,
                                        &consumed, &keysym) &&
                    keysym != NoSymbol)
                    m_layout.try_emplace(keysym, Stroke{static_cast<KeyCode>(code), shifted});
            }
        }
        for (int code = m_desc->min_key_code; code <= m_desc->max_key_code; ++code) {
            if (XkbKeyNumSyms(m_desc.get(), code) == 0) {
                m_spare_codes.push_back(static_cast<KeyCode>(code));
                m_spare_saved.push_back(m_desc->map->key_sym_map[code]);
            }
        }
        // Each spare key's second symbol needs Shift; without one, no key is lent out.
        m_spares = SpareKeyTable(m_shift_key ? m_spare_codes.size() : 0);
        return {};
    }

    using KeyCodes = std::bitset<256>;

    [[nodiscard]] KeyCodes keys_down() const {
        std::array<char, 32> bits{};
        XQueryKeymap(m_display.get(), bits.data());
        KeyCodes down;
        for (int code = 0; code < 256; ++code)
            down[code] = (bits[code / 8] & (1 << (code % 8))) != 0;
        return down;
    }

    [[nodiscard]] KeyCodes without_modifiers(KeyCodes keys) const {
        for (int i = 0; i < 8 * m_modifiers->max_keypermod; ++i)
            keys[m_modifiers->modifiermap[i]] = false;
        keys[0] = false;
        return keys;
    }

    void select_raw_key_releases(bool on) {
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        if (on)
            XISetMask(bits.data(), XI_RawKeyRelease);
        XIEventMask mask{XIAllDevices, static_cast<int>(bits.size()), bits.data()};
        XISelectEvents(m_display.get(), DefaultRootWindow(m_display.get()), &mask, 1);
    }

    // Waits until the user has let go of every key but the modifiers (those are released
    // for them), so that the hotkey's grab has ended before anything is typed.
    // True when it had to wait.
    bool wait_for_held_keys(const KeyCodes& down) {
        if (m_xi_opcode < 0 || m_gave_up_on_held_keys || without_modifiers(down).none())
            return false;
        Display* display = m_display.get();
        select_raw_key_releases(true);
        // Asked again after selecting, so no release can fall between the two.
        auto held = without_modifiers(keys_down());
        const auto deadline = std::chrono::steady_clock::now() + HELD_KEY_LIMIT;
        const bool released =
            held.none() || read_events_until(deadline, [&](XEvent& event) {
                XGenericEventCookie& cookie = event.xcookie;
                if (cookie.type == GenericEvent && cookie.extension == m_xi_opcode &&
                    XGetEventData(display, &cookie)) {
                    if (cookie.evtype == XI_RawKeyRelease) {
                        const int code = static_cast<const XIRawEvent*>(cookie.data)->detail;
                        if (code >= 0 && code < 256)
                            held[code] = false;
                    }
                    XFreeEventData(display, &cookie);
                }
                return held.none();
            });
        // A key stuck down (or a hotkey held on purpose) is waited for once per job.
        if (!released)
            m_gave_up_on_held_keys = true;
        select_raw_key_releases(false);
        XSync(display, False);
        return true;
    }

    // Releases every modifier key that is down (the hotkey's Ctrl+Shift, typically) and any
    // latched modifier, so that the keys arrive as plain text.
    [[nodiscard]] ErrorOr<void> release_held_modifiers(const KeyCodes& down) {
        Display* display = m_display.get();
        for (int i = 0; i < 8 * m_modifiers->max_keypermod; ++i) {
            const KeyCode code = m_modifiers->modifiermap[i];
            if (code != 0 && down[code])
                XTestFakeKeyEvent(display, code, False, CurrentTime);
        }
        XkbLatchModifiers(display, XkbUseCoreKbd, 0xFF, 0);
        return check("XTestFakeKeyEvent");
    }

    // Windows apply Caps Lock to any key that does not consume it, spare keys included, so
    // it is lifted while a run is typed and set again afterwards.
    [[nodiscard]] ErrorOr<void> lift_caps_lock() {
        XkbStateRec state{};
        if (XkbGetState(m_display.get(), XkbUseCoreKbd, &state) != Success)
            return Error(NO_EVENT, "XkbGetState failed");
        if (state.locked_mods & LockMask) {
            XkbLockModifiers(m_display.get(), XkbUseCoreKbd, LockMask, 0);
            m_caps_lifted = true;
        }
        return {};
    }

    void relock_caps_lock() {
        if (!m_caps_lifted)
            return;
        m_caps_lifted = false;
        XkbLockModifiers(m_display.get(), XkbUseCoreKbd, LockMask, LockMask);
        XFlush(m_display.get());
    }

    [[nodiscard]] ErrorOr<void> type_keysyms(std::span<const KeySym> keysyms,
                                             std::string_view following) {
        if (keysyms.empty())
            return {};
        // The longest part whose symbols off the layout fit on the spare keys at once.
        std::vector<KeySym> now;
        std::size_t end = 0;
        for (; end < keysyms.size(); ++end) {
            const KeySym keysym = keysyms[end];
            if (m_layout.contains(keysym) || std::find(now.begin(), now.end(), keysym) != now.end())
                continue;
            if (now.size() == m_spares.capacity())
                break;
            now.push_back(keysym);
        }
        if (end == 0)
            return Error(NO_EVENT, "the keyboard map has no spare key for " +
                                       text::code_point_name(keysyms[0] & 0xFFFFFF));
        const std::vector<KeySym> later =
            end == keysyms.size() ? upcoming_symbols(following, m_spares.capacity() - now.size())
                                  : std::vector<KeySym>{};
        TRY(type_part(keysyms.first(end), now, later));
        return type_keysyms(keysyms.subspan(end), following);
    }

    // Symbols off the layout in the text that follows, in order, without repeats.
    [[nodiscard]] std::vector<KeySym> upcoming_symbols(std::string_view following,
                                                       std::size_t room) {
        std::vector<KeySym> symbols;
        std::size_t new_ones = 0;
        std::size_t offset = 0;
        for (std::size_t scanned = 0;
             scanned < LOOK_AHEAD_CHARACTERS && offset < following.size() && new_ones < room;
             ++scanned) {
            const auto decoded = text::decode_utf8(following, offset);
            offset += decoded ? decoded->length : 1;
            if (!decoded || !text::is_typeable(decoded->code_point))
                continue;
            const KeySym keysym = keysym_for(decoded->code_point);
            if (m_layout.contains(keysym) ||
                std::find(symbols.begin(), symbols.end(), keysym) != symbols.end())
                continue;
            symbols.push_back(keysym);
            if (!m_spares.find(keysym))
                ++new_ones;
        }
        return symbols;
    }

    [[nodiscard]] ErrorOr<void> type_part(std::span<const KeySym> keysyms,
                                          const std::vector<KeySym>& now,
                                          const std::vector<KeySym>& later) {
        const auto changed = m_spares.place(now, later);
        if (!changed.empty()) {
            // Clients look keys up when they handle them, in the keymap they last fetched:
            // keys already sent must be handled before the spare keys change.
            if (m_spare_keys_unread) {
                sync_with_focus();
                m_spare_keys_unread = false;
            }
            TRY(send_spare_keys(changed));
            // Some toolkits fetch the new keymap only when they handle the change (Qt), or
            // after it (Chromium): a key sent before then is looked up in the old one.
            sync_with_focus();
        }
        Display* display = m_display.get();
        for (const KeySym keysym : keysyms) {
            Stroke stroke{};
            if (auto found = m_layout.find(keysym); found != m_layout.end()) {
                stroke = found->second;
            } else {
                const auto position = m_spares.find(keysym);
                if (!position)
                    return Error(NO_EVENT, "no key carries " + text::code_point_name(keysym & 0xFFFFFF));
                stroke = {m_spare_codes[position->key], position->level == 1};
                m_spares.use(keysym);
                m_spare_keys_unread = true;
            }
            if (stroke.shifted)
                XTestFakeKeyEvent(display, m_shift_key, True, CurrentTime);
            XTestFakeKeyEvent(display, stroke.code, True, CurrentTime);
            XTestFakeKeyEvent(display, stroke.code, False, CurrentTime);
            // Some toolkits read Shift when an input method hands the key back, not from the
            // key itself: it stays down until then.
            if (stroke.shifted && m_key_filter) {
                XSync(display, False);
                sync_with_focus();
            }
            if (stroke.shifted)
                XTestFakeKeyEvent(display, m_shift_key, False, CurrentTime);
        }
        return check("XTestFakeKeyEvent");
    }

    // Writes the spare keys' current symbols to the server in one change; keys that carry
    // nothing get their original, empty state back.
    [[nodiscard]] ErrorOr<void> send_spare_keys(const std::vector<std::size_t>& keys) {
        XkbDescPtr desc = m_desc.get();
        KeyCode first = 255, last = 0;
        for (std::size_t key : keys) {
            const KeyCode code = m_spare_codes[key];
            const KeySym plain = m_spares.at(key, 0), shifted = m_spares.at(key, 1);
            XkbSymMapRec& entry = desc->map->key_sym_map[code];
            if (plain == NoSymbol && shifted == NoSymbol) {
                XkbResizeKeySyms(desc, code, 0);
                const XkbSymMapRec& saved = m_spare_saved[key];
                std::copy(std::begin(saved.kt_index), std::end(saved.kt_index),
                          std::begin(entry.kt_index));
                entry.group_info = saved.group_info;
                entry.width = saved.width;
            } else {
                KeySym* syms = XkbResizeKeySyms(desc, code, 2);
                if (!syms)
                    return Error(NO_EVENT, "XkbResizeKeySyms failed");
                syms[0] = plain;
                syms[1] = shifted;
                entry.kt_index[0] = XkbTwoLevelIndex;
                entry.group_info = XkbSetNumGroups(0, 1);
                entry.width = 2;
            }
            first = std::min(first, code);
            last = std::max(last, code);
        }
        if (m_core_key_changes)
            return send_spare_keys_core(keys);
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = first;
        changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
        if (!XkbChangeMap(m_display.get(), desc, &changes))
            return Error(NO_EVENT, "XkbChangeMap failed");
        if (auto changed = check("XkbChangeMap"); changed.is_error()) {
            // XWayland (as KWin runs it) refuses this change with BadValue where an X server
            // takes it; its core request gives the same two levels (the second with Shift).
            m_core_key_changes = true;
            if (send_spare_keys_core(keys).is_error())
                return changed;
        }
        return {};
    }

    // The same change through the core protocol, one key at a time: a key's two symbols
    // (the server gives it a type whose second level is Shift's), or none.
    [[nodiscard]] ErrorOr<void> send_spare_keys_core(const std::vector<std::size_t>& keys) {
        for (std::size_t key : keys) {
            KeySym syms[2] = {m_spares.at(key, 0), m_spares.at(key, 1)};
            const int count = syms[0] == NoSymbol && syms[1] == NoSymbol ? 1 : 2;
            XChangeKeyboardMapping(m_display.get(), m_spare_codes[key], count, syms, 1);
        }
        return check("XChangeKeyboardMapping");
    }

    struct FocusedClient {
        Window window = None;
        bool pings = false;
    };

    // The client window that has the keyboard focus: the first one up from the focus that
    // names its protocols, else the focus itself.
    [[nodiscard]] FocusedClient focused_client() {
        Display* display = m_display.get();
        FocusedClient found;
        found.window = focus_or_ancestor(display, [&](Window window) {
            Atom* protocols = nullptr;
            int count = 0;
            if (!XGetWMProtocols(display, window, &protocols, &count))
                return false;
            std::unique_ptr<Atom, XFreeDeleter> owned(protocols);
            found.pings =
                std::find(protocols, protocols + count, m_net_wm_ping) != protocols + count;
            return true;
        });
        if (found.window == None) {
            int revert = 0;
            XGetInputFocus(display, &found.window, &revert);
            if (found.window == PointerRoot)
                found.window = None;
        }
        return found;
    }

    // Returns once the focused client has handled every event sent to it so far (keys and
    // keymap changes alike), also those a key filter (an input method) held and handed back:
    // the client has passed them on when it answers, the filter hands them back before it
    // settles, and the client has handled them when it answers again.
    void sync_with_focus() {
        sync_with_client();
        if (m_key_filter) {
            // An XIM client hands its keys to the input method's X server, which passes them
            // to the input method and back: that server has passed on what it read before the
            // input method is asked, and has handed back its verdicts before the client is.
            settle_input_method_servers();
            m_key_filter();
            settle_input_method_servers();
            sync_with_client();
        }
    }

    // Waits until each XIM server of the display has handled what it holds; one that cannot be
    // watched is left out.
    void settle_input_method_servers() {
        if (!m_input_method_servers)
            m_input_method_servers = input_method_server_pids();
        for (const pid_t pid : *m_input_method_servers) {
            if (pid != m_restless_server && !wait_until_settled(pid))
                m_restless_server = pid;
        }
    }

    // The processes of the XIM servers: the owners of the selections the root's XIM_SERVERS
    // names. Looked up once a job; servers do not come and go within one.
    [[nodiscard]] std::vector<pid_t> input_method_server_pids() {
        Display* display = m_display.get();
        std::vector<pid_t> pids;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), m_xim_servers, 0, 64, False,
                               XA_ATOM, &type, &format, &count, &after, &data) != Success)
            return pids;
        std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
        if (type != XA_ATOM || format != 32 || !data)
            return pids;
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            const Window owner = XGetSelectionOwner(display, atoms[i]);
            if (owner == None)
                continue;
            if (const auto pid = local_client_pid(display, owner))
                pids.push_back(*pid);
            (void)XRequestErrors::take(display);
        }
        return pids;
    }

    // By a ping the client must answer, else by watching its process settle.
    void sync_with_client() {
        Display* display = m_display.get();
        const FocusedClient client = focused_client();
        (void)XRequestErrors::take(display);
        if (client.window == None)
            return;
        if (client.pings && client.window != m_silent_window) {
            if (ping(client.window))
                return;
            m_silent_window = client.window;
        }
        const auto pid = local_client_pid(display, client.window);
        (void)XRequestErrors::take(display);
        if (pid && *pid != m_restless_pid) {
            if (wait_until_settled(*pid))
                return;
            m_restless_pid = *pid;
        }
        std::this_thread::sleep_for(SETTLE_BLIND);
    }

    // A window handles its events in order, so its answer means it has handled every key and
    // keymap change sent before. False when it does not answer in time.
    bool ping(Window target) {
        Display* display = m_display.get();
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
        return read_events_until(deadline, [&](const XEvent& event) {
            return event.type == ClientMessage && event.xclient.message_type == m_wm_protocols &&
                   static_cast<Atom>(event.xclient.data.l[0]) == m_net_wm_ping &&
                   event.xclient.data.l[1] == token;
        });
    }

    // Waits until the client's process sleeps in a poll with nothing to read, and stays
    // asleep across two round trips of ours. Xlib clients look a key up when they handle it,
    // refreshing the keymap then from the server, so having read the keys proves nothing; and
    // a client awaiting a reply also sleeps in a poll, but the round trips make the server
    // answer it, which wakes it. False when it does not settle in time or cannot be watched.
    bool wait_until_settled(pid_t pid) {
        // The second round trip starts after the server has written out, to every client,
        // what the first one's dispatch produced, such as our keys.
        XSync(m_display.get(), False);
        XSync(m_display.get(), False);
        const auto deadline = std::chrono::steady_clock::now() + SETTLE_LIMIT;
        std::optional<ProcessSample> before;
        while (std::chrono::steady_clock::now() < deadline) {
            auto sample = sample_process(pid);
            if (!sample)
                return false;
            if (before && slept_throughout(*before, *sample))
                return true;
            if (waits_for_input(*sample)) {
                before = std::move(sample);
                XSync(m_display.get(), False);
                XSync(m_display.get(), False);
            } else {
                before.reset();
                std::this_thread::sleep_for(SETTLE_POLL);
            }
        }
        return false;
    }

    // Reads this connection's events until `accept` takes one or `deadline` passes; true when
    // one was taken. Events nobody waits for are dropped.
    template <typename Accept>
    bool read_events_until(std::chrono::steady_clock::time_point deadline, Accept accept) {
        Display* display = m_display.get();
        while (true) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (accept(event))
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            if (::poll(&connection, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR)
                return false;
        }
    }

    DisplayPtr m_display;
    KeyboardDescPtr m_desc;
    ModifierMapPtr m_modifiers;
    std::unordered_map<KeySym, Stroke> m_layout;
    std::vector<KeyCode> m_spare_codes;
    std::vector<XkbSymMapRec> m_spare_saved;
    SpareKeyTable m_spares{0};
    KeyCode m_shift_key = 0;
    bool m_caps_lifted = false;
    bool m_spare_keys_unread = false;
    bool m_core_key_changes = false;  // the server refused XKB's keymap change
    std::function<void()> m_key_filter;
    bool m_after_carriage_return = false;
    Atom m_wm_protocols = None;
    Atom m_net_wm_ping = None;
    Window m_silent_window = None;
    pid_t m_restless_pid = 0;
    Atom m_xim_servers = None;
    // The XIM servers' processes, once looked up in a job; one that did not settle in time is
    // not watched again in that job.
    std::optional<std::vector<pid_t>> m_input_method_servers;
    pid_t m_restless_server = 0;
    unsigned long m_ping_serial = 0;
    int m_xi_opcode = -1;
    bool m_gave_up_on_held_keys = false;
};

}  // namespace

std::unique_ptr<Keyboard> create_xtest_keyboard() {
    return std::make_unique<XTestKeyboard>();
}

}  // namespace quillet::platform::linux_desktop
