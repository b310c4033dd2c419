/*
 * Types text into KWin's focused window by looking up each character on the seat's own keyboard
 * layout and sending that key through org_kde_kwin_fake_input. Opening connects, authenticates and
 * borrows a wl_keyboard just long enough to receive the keymap, from which the character lookup is
 * built. Typing then depends on that lookup and the fake input object, checks the text before
 * sending a key, and ends each run with a round trip so that errors surface. Closing drops all of
 * it, and opening again starts afresh with the layout of that moment.
 */
#include "platform/wayland/kwin_fake_input_keyboard.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/unique_fd.h"
#include "fake-input-client-protocol.h"
#include "platform/wayland/layout_keys.h"
#include "platform/wayland/wayland_connection.h"

namespace quillet::platform::wayland {

namespace {


// keyboard_key came with version 4.
constexpr std::uint32_t FAKE_INPUT_VERSION = 4;
// evdev's key codes are XKB's minus 8.
constexpr std::uint32_t EVDEV_OFFSET = 8;
// Modifiers the user may still hold (the hotkey's among them), released before each run.
constexpr std::uint32_t MODIFIER_KEYS[] = {KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTCTRL,
                                           KEY_RIGHTCTRL, KEY_LEFTALT,    KEY_RIGHTALT,
                                           KEY_LEFTMETA,  KEY_RIGHTMETA};

struct FakeInputDestroy {
    void operator()(org_kde_kwin_fake_input* fake_input) const {
        org_kde_kwin_fake_input_destroy(fake_input);
    }
};
struct SeatDestroy {
    void operator()(wl_seat* seat) const { wl_seat_destroy(seat); }
};
// The seat is bound at version 1, which has no release request for keyboards, so only the client's
// proxy is destroyed.
struct KeyboardRelease {
    void operator()(wl_keyboard* keyboard) const { wl_keyboard_destroy(keyboard); }
};
struct KeymapUnref {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct ContextUnref {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};

// The keymap KWin sends every keyboard of the seat, focused or not.
class KeymapReader {
  public:
    // Leaves `keymap` empty on any failure (other format, zero size, failed mapping or
    // compilation), which open() then reports. `file` owns the descriptor from the start, so every
    // early return closes it.
    static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                          std::uint32_t size) {
        auto* self = static_cast<KeymapReader*>(data);
        UniqueFd file(fd);
        if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0)
            return;
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
        if (mapped == MAP_FAILED)
            return;
        // The compiled keymap holds its own reference to the context and does not point into the
        // mapping, so both can go when this function ends.
        std::unique_ptr<xkb_context, ContextUnref> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (context)
            self->keymap.reset(xkb_keymap_new_from_string(context.get(),
                                                          static_cast<const char*>(mapped),
                                                          XKB_KEYMAP_FORMAT_TEXT_V1,
                                                          XKB_KEYMAP_COMPILE_NO_FLAGS));
        ::munmap(mapped, size);
    }
    static void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t) {}
    static void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t, std::uint32_t) {}
    static void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

    // libwayland calls through the slot of each event that arrives, so events of no interest still
    // need an empty function.
    static constexpr wl_keyboard_listener LISTENER = {on_keymap, on_enter,     on_leave,
                                                       on_key,    on_modifiers, on_repeat_info};

    std::unique_ptr<xkb_keymap, KeymapUnref> keymap;
};

class KwinFakeInputKeyboard final : public Keyboard {
  public:
    ~KwinFakeInputKeyboard() override { close(); }

    ErrorOr<void> open() override {
        close();
        auto connected = WaylandConnection::connect();
        if (connected.is_error())
            return Error(NO_CONNECTION, connected.release_error());
        // Everything stays in locals until the last check has passed, so a failed open leaves the
        // keyboard closed. Locals are destroyed in reverse order, which takes the proxies down
        // before the connection they belong to.
        auto connection = connected.release_value();
        std::unique_ptr<org_kde_kwin_fake_input, FakeInputDestroy> fake_input(
            connection->bind<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface,
                                                      FAKE_INPUT_VERSION));
        // Sending keyboard_key on an older object would be a protocol error, which ends the whole
        // connection, so the version is checked before the first request.
        if (!fake_input || org_kde_kwin_fake_input_get_version(fake_input.get()) < FAKE_INPUT_VERSION)
            return Error(NO_PERMISSION,
                         "KWin offers no org_kde_kwin_fake_input (version 4) to this program: "
                         "its installed desktop entry names it");
        org_kde_kwin_fake_input_authenticate(fake_input.get(), "Quillet", "받아쓴 글 입력");
        std::unique_ptr<wl_seat, SeatDestroy> seat(connection->bind<wl_seat>(wl_seat_interface, 1));
        if (!seat)
            return Error(NO_CONNECTION, "the compositor offers no wl_seat");
        std::unique_ptr<wl_keyboard, KeyboardRelease> keyboard(wl_seat_get_keyboard(seat.get()));
        KeymapReader reader;
        wl_keyboard_add_listener(keyboard.get(), &KeymapReader::LISTENER, &reader);
        TRY(connection->roundtrip("wl_seat.get_keyboard"));
        // The keymap may arrive after the first round trip's reply; the second one is made only in
        // that case.
        if (!reader.keymap)
            TRY(connection->roundtrip("wl_keyboard.keymap"));
        if (!reader.keymap)
            return Error(NO_CONNECTION, "KWin sent no keymap");
        m_layout.emplace(reader.keymap.get());
        // The listener's data points to the local `reader`. The proxy has to go before this
        // function returns, or a later round trip could deliver an event to a dead object.
        keyboard.reset();
        seat.reset();
        m_connection = std::move(connection);
        m_fake_input = std::move(fake_input);
        m_job_checked = false;
        return {};
    }

    ErrorOr<void> type_run(std::u32string_view run, std::string_view following) override {
        if (!m_fake_input || !m_layout)
            return Error(NO_EVENT, "the keyboard is not open");
        // The first run sees the whole job (this run and the text after it): a job is typed
        // whole or not at all, never as its Latin letters alone.
        if (!m_job_checked) {
            TRY(check_typeable(run));
            std::size_t offset = 0;
            std::u32string rest;
            while (offset < following.size()) {
                const auto decoded = text::decode_utf8(following, offset);
                // A byte that does not decode becomes U+FFFD and the scan moves on by one, so
                // malformed text is refused unless the layout has a key for that character.
                offset += decoded ? decoded->length : 1;
                rest.push_back(decoded ? decoded->code_point : U'\uFFFD');
            }
            TRY(check_typeable(rest));
            m_job_checked = true;
        } else {
            TRY(check_typeable(run));
        }
        for (const std::uint32_t modifier : MODIFIER_KEYS)
            key(modifier, WL_KEYBOARD_KEY_STATE_RELEASED);
        for (char32_t c : run) {
            // A carriage return and the line feed after it make one line break.
            const bool joins_break = c == U'\n' && m_after_carriage_return;
            // "\r\n" gives one Return, "\n\n" two, and "\r\n\n" two, because the skipped line feed
            // clears the flag again.
            m_after_carriage_return = c == U'\r';
            if (joins_break)
                continue;
            // The unchecked dereference relies on check_typeable having found a key for each
            // character of this run.
            const LayoutKey found = *m_layout->key_for(layout_character(c));
            // Modifiers go down before the key and come up after it in reverse order. With a
            // capital A on XKB code 38 and Shift on code 50, the events are 42 down, 30 down, 30
            // up, 42 up.
            if (found.shift)
                key(*m_layout->shift_code() - EVDEV_OFFSET, WL_KEYBOARD_KEY_STATE_PRESSED);
            if (found.level_three)
                key(*m_layout->level_three_code() - EVDEV_OFFSET, WL_KEYBOARD_KEY_STATE_PRESSED);
            key(found.xkb_code - EVDEV_OFFSET, WL_KEYBOARD_KEY_STATE_PRESSED);
            key(found.xkb_code - EVDEV_OFFSET, WL_KEYBOARD_KEY_STATE_RELEASED);
            if (found.level_three)
                key(*m_layout->level_three_code() - EVDEV_OFFSET, WL_KEYBOARD_KEY_STATE_RELEASED);
            if (found.shift)
                key(*m_layout->shift_code() - EVDEV_OFFSET, WL_KEYBOARD_KEY_STATE_RELEASED);
        }
        // KWin has handled the keys before the next run (and a refusal shows at this one).
        if (auto sent = m_connection->roundtrip("org_kde_kwin_fake_input.keyboard_key");
            sent.is_error())
            return Error(NO_EVENT, sent.release_error());
        return {};
    }

    // Can be called repeatedly: without a connection there is no round trip. The fake input proxy
    // goes first, since it must not outlive its connection, and the round trip's result is dropped
    // because the connection is given up either way.
    void close() override {
        m_fake_input.reset();
        if (m_connection)
            (void)m_connection->roundtrip("org_kde_kwin_fake_input.destroy");
        m_connection.reset();
        m_layout.reset();
        m_after_carriage_return = false;
        m_job_checked = false;
    }

  private:
    // Line breaks go out as Return, whichever character the text used.
    [[nodiscard]] static char32_t layout_character(char32_t c) {
        // Both the check and the typing loop convert through here, so the character that was
        // checked is the one looked up.
        return text::is_line_break(c) ? U'\r' : c;
    }

    // Needs `m_layout` and sends nothing, so a refusal leaves none of the run typed. On a layout
    // without Hangul, '한' fails with NO_EVENT caused by TEXT_NEEDS_INPUT_METHOD; empty text
    // passes.
    [[nodiscard]] ErrorOr<void> check_typeable(std::u32string_view text) const {
        for (char32_t c : text) {
            if (!text::is_typeable(c))
                return Error(NO_EVENT, "a control character cannot be typed");
            if (!m_layout->key_for(layout_character(c)))
                return Error(NO_EVENT, Error(TEXT_NEEDS_INPUT_METHOD,
                                             text::code_point_name(c) + " has no key on the keyboard layout"));
        }
        return {};
    }

    // Takes an evdev code, so XKB codes must have EVDEV_OFFSET subtracted first. The request
    // returns no result; a failure shows at the next round trip.
    void key(std::uint32_t evdev_code, std::uint32_t state) {
        org_kde_kwin_fake_input_keyboard_key(m_fake_input.get(), evdev_code, state);
    }

    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<org_kde_kwin_fake_input, FakeInputDestroy> m_fake_input;
    // Filled once by open(): a layout switched afterwards is not noticed until the next open().
    std::optional<LayoutKeys> m_layout;
    // Kept between runs, so a pair split as "a\r" and "\nb" still makes one line break.
    bool m_after_carriage_return = false;
    // Once set, later runs check only their own text; open() and close() clear it for the next
    // job.
    bool m_job_checked = false;
};

}  // namespace

// Nothing connects here: until open() succeeds, type_run returns an error.
std::unique_ptr<Keyboard> create_kwin_fake_input_keyboard() {
    return std::make_unique<KwinFakeInputKeyboard>();
}

}  // namespace quillet::platform::wayland
