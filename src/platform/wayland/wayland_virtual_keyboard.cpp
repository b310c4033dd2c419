#include "platform/wayland/wayland_virtual_keyboard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/wayland/client_backlog.h"
#include "platform/wayland/keysym_keymap.h"
#include "platform/wayland/wayland_connection.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace quillet::platform::wayland {

namespace {

constexpr const char* NO_VIRTUAL_KEYBOARD = "이 데스크톱은 가상 키보드를 지원하지 않아요";

// How far ahead in the following text keys are prepared, so one keymap serves many runs.
constexpr std::size_t LOOK_AHEAD_CHARACTERS = 200;

// Key events are sent on while every client's connection is less full than this; the kernel's
// share counts its bookkeeping too, so a quarter leaves room for a run and much more.
constexpr double BACKLOG_SHARE = 0.25;
// How long a client may take to read its backlog. One that does not read for this long is
// taken as hung and not waited for again during the job.
constexpr auto BACKLOG_LIMIT = std::chrono::seconds(2);
// How often the kernel is asked while a client catches up.
constexpr auto BACKLOG_POLL = std::chrono::milliseconds(1);

// evdev's key codes are XKB's minus 8.
constexpr std::uint32_t EVDEV_OFFSET = 8;
constexpr std::uint32_t FIRST_XKB_CODE = 9;

[[nodiscard]] std::uint32_t now_ms() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The keymap's text in a sealed in-memory file, as the protocol hands keymaps over.
[[nodiscard]] ErrorOr<UniqueFd> keymap_file(const std::string& text) {
    UniqueFd fd(::memfd_create("quillet-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        return Error("memfd_create", std::strerror(errno));
    // The compositor maps size bytes including the terminating NUL.
    const std::size_t size = text.size() + 1;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd.get(), text.c_str() + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error("write", std::strerror(errno));
        written += static_cast<std::size_t>(n);
    }
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

struct VirtualKeyboardDestroy {
    void operator()(zwp_virtual_keyboard_v1* keyboard) const {
        zwp_virtual_keyboard_v1_destroy(keyboard);
    }
};
struct ManagerDestroy {
    void operator()(zwp_virtual_keyboard_manager_v1* manager) const {
        zwp_virtual_keyboard_manager_v1_destroy(manager);
    }
};
struct SeatDestroy {
    void operator()(wl_seat* seat) const { wl_seat_destroy(seat); }
};

class WaylandVirtualKeyboard final : public Keyboard {
  public:
    ~WaylandVirtualKeyboard() override { close(); }

    ErrorOr<void> open() override {
        close();
        auto connected = WaylandConnection::connect();
        if (connected.is_error())
            return Error(NO_CONNECTION, connected.release_error());
        auto connection = connected.release_value();
        std::unique_ptr<wl_seat, SeatDestroy> seat(connection->bind<wl_seat>(wl_seat_interface, 1));
        if (!seat)
            return Error(NO_CONNECTION, "the compositor offers no wl_seat");
        std::unique_ptr<zwp_virtual_keyboard_manager_v1, ManagerDestroy> manager(
            connection->bind<zwp_virtual_keyboard_manager_v1>(
                zwp_virtual_keyboard_manager_v1_interface, 1));
        if (!manager)
            return Error(NO_VIRTUAL_KEYBOARD,
                         "the compositor offers no zwp_virtual_keyboard_manager_v1");
        std::unique_ptr<zwp_virtual_keyboard_v1, VirtualKeyboardDestroy> keyboard(
            zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager.get(), seat.get()));
        // A compositor that refuses this client ends the connection with a protocol error.
        if (auto created =
                connection->roundtrip("zwp_virtual_keyboard_manager_v1.create_virtual_keyboard");
            created.is_error())
            return Error(NO_PERMISSION, created.release_error());
        m_connection = std::move(connection);
        m_seat = std::move(seat);
        m_manager = std::move(manager);
        m_keyboard = std::move(keyboard);
        // Without the kernel's counts typing still works, only without waiting for readers.
        if (const auto path = wayland_socket_path()) {
            if (auto backlog = ClientBacklog::open(*path); backlog.has_value())
                m_backlog.emplace(backlog.release_value());
        }
        return {};
    }

    ErrorOr<void> type_run(std::u32string_view run, std::string_view following) override {
        if (!m_keyboard)
            return Error(NO_EVENT, "the keyboard is not open");
        std::vector<std::uint32_t> keysyms;
        keysyms.reserve(run.size());
        for (char32_t c : run) {
            if (!keysym_for(c))
                return Error(NO_EVENT, text::code_point_name(c) + " has no key to type it with");
        }
        for (char32_t c : run) {
            // A carriage return and the line feed after it make one line break.
            const bool joins_break = c == U'\n' && m_after_carriage_return;
            m_after_carriage_return = c == U'\r';
            if (!joins_break)
                keysyms.push_back(*keysym_for(c));
        }
        if (keysyms.empty())
            return {};
        if (!std::all_of(keysyms.begin(), keysyms.end(),
                         [&](std::uint32_t k) { return key_of(k); }))
            TRY(load_keymap(keysyms, following));

        wait_for_readers();
        // Modifiers of this keyboard are cleared before every run (none is ever set here, but
        // the seat applies the state it last heard), so held keys never turn text into shortcuts.
        zwp_virtual_keyboard_v1_modifiers(m_keyboard.get(), 0, 0, 0, 0);
        for (const std::uint32_t keysym : keysyms) {
            const std::uint32_t code = *key_of(keysym);
            zwp_virtual_keyboard_v1_key(m_keyboard.get(), now_ms(), code,
                                        WL_KEYBOARD_KEY_STATE_PRESSED);
            zwp_virtual_keyboard_v1_key(m_keyboard.get(), now_ms(), code,
                                        WL_KEYBOARD_KEY_STATE_RELEASED);
        }
        // Waiting for the compositor keeps the connection's buffer from filling up and shows
        // a refusal at the run that caused it.
        if (auto sent = m_connection->roundtrip("zwp_virtual_keyboard_v1.key"); sent.is_error())
            return Error(NO_EVENT, sent.release_error());
        return {};
    }

    void close() override {
        if (m_connection)
            (void)m_connection->roundtrip("zwp_virtual_keyboard_v1.key");
        m_keyboard.reset();
        m_manager.reset();
        m_seat.reset();
        if (m_connection)
            (void)m_connection->roundtrip("zwp_virtual_keyboard_v1.destroy");
        m_connection.reset();
        m_keymap.clear();
        m_backlog.reset();
        m_after_carriage_return = false;
    }

  private:
    // Waits until the clients have read most of what the compositor sent them, so the keys
    // about to go out cannot overflow the focused client's connection.
    void wait_for_readers() {
        if (!m_backlog)
            return;
        const auto deadline = std::chrono::steady_clock::now() + BACKLOG_LIMIT;
        while (true) {
            const auto fullest = m_backlog->fullest();
            if (!fullest || *fullest < BACKLOG_SHARE)
                return;
            if (std::chrono::steady_clock::now() >= deadline) {
                m_backlog.reset();
                return;
            }
            std::this_thread::sleep_for(BACKLOG_POLL);
        }
    }

    // The evdev code of the key that carries the keysym in the current keymap.
    [[nodiscard]] std::optional<std::uint32_t> key_of(std::uint32_t keysym) const {
        const auto found = std::find(m_keymap.begin(), m_keymap.end(), keysym);
        if (found == m_keymap.end())
            return std::nullopt;
        return static_cast<std::uint32_t>(found - m_keymap.begin()) + FIRST_XKB_CODE - EVDEV_OFFSET;
    }

    // Replaces the keymap with one for this run and as much of the following text as fits.
    [[nodiscard]] ErrorOr<void> load_keymap(const std::vector<std::uint32_t>& run,
                                            std::string_view following) {
        std::vector<std::uint32_t> keysyms;
        auto add = [&](std::uint32_t keysym) {
            if (keysyms.size() < KEYMAP_CAPACITY &&
                std::find(keysyms.begin(), keysyms.end(), keysym) == keysyms.end())
                keysyms.push_back(keysym);
        };
        for (const std::uint32_t keysym : run)
            add(keysym);
        std::size_t offset = 0;
        for (std::size_t scanned = 0; scanned < LOOK_AHEAD_CHARACTERS && offset < following.size();
             ++scanned) {
            const auto decoded = text::decode_utf8(following, offset);
            offset += decoded ? decoded->length : 1;
            if (decoded)
                if (const auto keysym = keysym_for(decoded->code_point))
                    add(*keysym);
        }
        const std::string text = keysym_keymap(keysyms);
        auto file = keymap_file(text);
        if (file.is_error())
            return Error(NO_EVENT, file.release_error());
        zwp_virtual_keyboard_v1_keymap(m_keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1,
                                       file.value().get(),
                                       static_cast<std::uint32_t>(text.size() + 1));
        m_keymap = std::move(keysyms);
        return {};
    }

    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<wl_seat, SeatDestroy> m_seat;
    std::unique_ptr<zwp_virtual_keyboard_manager_v1, ManagerDestroy> m_manager;
    std::unique_ptr<zwp_virtual_keyboard_v1, VirtualKeyboardDestroy> m_keyboard;
    std::vector<std::uint32_t> m_keymap;
    std::optional<ClientBacklog> m_backlog;
    bool m_after_carriage_return = false;
};

}  // namespace

std::unique_ptr<Keyboard> create_wayland_virtual_keyboard() {
    return std::make_unique<WaylandVirtualKeyboard>();
}

}  // namespace quillet::platform::wayland
