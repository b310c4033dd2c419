/*
 * Fetches the primary selection in one short conversation with the compositor. selected_text()
 * binds the seat and the manager, creates a data device and makes a round trip, during which the
 * listeners gather the offers and their types in Announcements. It then asks the owner of the
 * primary offer to write its text into a pipe, and read_all() collects it under a time and size
 * limit.
 */
#include "platform/wayland/data_control_primary_selection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/text.h"
#include "logging/log.h"
#include "platform/wayland/wayland_connection.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace quillet::platform::wayland {

namespace {

// The first version with the primary selection.
constexpr std::uint32_t PRIMARY_SELECTION_VERSION = 2;

// UTF-8 plain text first, then the names X11 applications offer through XWayland.
constexpr std::array<std::string_view, 5> TEXT_TYPES = {"text/plain;charset=utf-8", "UTF8_STRING",
                                                        "text/plain", "TEXT", "STRING"};

struct Offer {
    zwlr_data_control_offer_v1* proxy = nullptr;
    std::vector<std::string> types;
};

// What the compositor announced on a new data device, and the objects to destroy after.
struct Announcements {
    // Held by pointer because each Offer's address is its listener's user data and must not change
    // when the vector grows.
    std::vector<std::unique_ptr<Offer>> offers;
    // Refers to one of the proxies in offers, which are the ones destroyed; null means there is no
    // primary selection.
    zwlr_data_control_offer_v1* primary = nullptr;
    bool finished = false;
};

void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* type) {
    static_cast<Offer*>(data)->types.emplace_back(type);
}

// libwayland keeps a pointer to the listener table, not a copy, so the table has to outlive the
// proxies.
constexpr zwlr_data_control_offer_v1_listener OFFER_LISTENER = {.offer = &on_offer_type};

void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
    auto& offers = static_cast<Announcements*>(data)->offers;
    offers.push_back(std::make_unique<Offer>(Offer{.proxy = proxy, .types = {}}));
    // Attached inside the callback because the type events follow directly, and libwayland drops
    // events for a proxy that has no listener.
    zwlr_data_control_offer_v1_add_listener(proxy, &OFFER_LISTENER, offers.back().get());
}

// The clipboard's offer: announced too, destroyed with the others.
void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

void on_finished(void* data, zwlr_data_control_device_v1*) {
    static_cast<Announcements*>(data)->finished = true;
}

void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* proxy) {
    static_cast<Announcements*>(data)->primary = proxy;
}

constexpr zwlr_data_control_device_v1_listener DEVICE_LISTENER = {
    .data_offer = &on_data_offer,
    .selection = &on_selection,
    .finished = &on_finished,
    .primary_selection = &on_primary_selection,
};

// The objects of one read, destroyed before the connection closes.
struct Objects {
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    Announcements announced;

    Objects() = default;
    Objects(const Objects&) = delete;
    Objects& operator=(const Objects&) = delete;
    // Destroys what was made from the manager before the manager itself. Each pointer may still be
    // null, as selected_text() can return at any stage.
    ~Objects() {
        for (const auto& offer : announced.offers)
            zwlr_data_control_offer_v1_destroy(offer->proxy);
        if (device)
            zwlr_data_control_device_v1_destroy(device);
        if (manager)
            zwlr_data_control_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
    }
};

// Owns a descriptor and closes it once: reset() leaves -1 behind, so the destructor does nothing
// after an early close.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// The order of TEXT_TYPES decides, not the order of the offer: an owner that lists STRING before
// UTF8_STRING is still asked for UTF8_STRING.
std::optional<std::string> text_type_of(const Offer& offer) {
    for (std::string_view wanted : TEXT_TYPES) {
        if (std::find(offer.types.begin(), offer.types.end(), wanted) != offer.types.end())
            return std::string(wanted);
    }
    return std::nullopt;
}

// Everything the owner writes until it closes its end; nothing when it writes more than
// `max_bytes` or has not finished by `deadline`.
std::optional<std::string> read_all(int fd, clock::Instant deadline, std::size_t max_bytes) {
    std::string data;
    std::array<char, 4096> chunk{};
    while (true) {
        // Worked out anew on each pass, so an owner that writes in small pieces cannot stretch the
        // deadline. Rounding up turns a remaining 0.3 ms into 1, where rounding down would give up
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        // poll also returns when the writer has closed its end; the read then gives 0, which marks
        // the text as complete.
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return data;
        // Checked before appending, so the text never grows past the limit. With a limit of 65536
        // and 65000 bytes held, 536 more are accepted and 537 are not.
        if (data.size() + static_cast<std::size_t>(got) > max_bytes)
            return std::nullopt;
        data.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace

std::optional<std::string> DataControlPrimarySelection::selected_text() {
    // Taken before connecting, so time spent on the connection and round trip shortens what is
    // left for the owner's answer.
    const auto deadline = clock::now() + m_limits.answer;
    auto connected = WaylandConnection::connect();
    if (connected.is_error()) {
        log_line("주 선택을 읽을 수 없음: " + connected.error().to_string());
        return std::nullopt;
    }
    auto& connection = *connected.value();
    // Declared after the connection and therefore destroyed before it, on every return path.
    Objects objects;
    objects.seat = connection.bind<wl_seat>(wl_seat_interface, 1);
    objects.manager = connection.bind<zwlr_data_control_manager_v1>(
        zwlr_data_control_manager_v1_interface, PRIMARY_SELECTION_VERSION);
    if (!objects.seat || !objects.manager ||
        zwlr_data_control_manager_v1_get_version(objects.manager) < PRIMARY_SELECTION_VERSION) {
        // Logged once per object, since a compositor without the protocol would otherwise add the
        // same line on every call.
        if (!m_unavailable_logged) {
            m_unavailable_logged = true;
            log_line(
                "주 선택을 읽을 수 없음: 컴포지터가 zwlr_data_control_manager_v1 버전 2를 "
                "제공하지 않아요");
        }
        return std::nullopt;
    }
    objects.device = zwlr_data_control_manager_v1_get_data_device(objects.manager, objects.seat);
    zwlr_data_control_device_v1_add_listener(objects.device, &DEVICE_LISTENER, &objects.announced);
    // The compositor announces the current selections as soon as the device exists.
    if (auto answered = connection.roundtrip("zwlr_data_control_manager_v1.get_data_device");
        answered.is_error()) {
        log_line("주 선택을 읽을 수 없음: " + answered.error().to_string());
        return std::nullopt;
    }
    if (objects.announced.finished || !objects.announced.primary)
        return std::nullopt;
    // The primary selection event names only a proxy; the types announced for it are in the
    // matching Offer.
    const auto offer =
        std::find_if(objects.announced.offers.begin(), objects.announced.offers.end(),
                     [&](const auto& o) { return o->proxy == objects.announced.primary; });
    if (offer == objects.announced.offers.end())
        return std::nullopt;
    const auto type = text_type_of(**offer);
    if (!type)
        return std::nullopt;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        log_line(std::string("주 선택을 읽을 수 없음: pipe2: ") + std::strerror(errno));
        return std::nullopt;
    }
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    zwlr_data_control_offer_v1_receive((*offer)->proxy, type->c_str(), write_end.fd);
    // The request and its descriptor wait in libwayland's buffer until flushed. Nothing below
    // dispatches this connection, so without the flush the owner would never be asked and the read
    // would run into the deadline.
    if (wl_display_flush(connection.display()) < 0) {
        log_line(std::string("주 선택을 읽을 수 없음: wl_display_flush: ") + std::strerror(errno));
        return std::nullopt;
    }
    // Only the owner's copy stays open, so its closing ends the text.
    write_end.reset();
    auto data = read_all(read_end.fd, deadline, m_limits.max_bytes);
    // If replacing invalid sequences changes anything, the bytes were not valid UTF-8, and the
    // whole text is refused rather than repaired.
    if (!data || text::replace_invalid_utf8(*data) != *data)
        return std::nullopt;
    const std::string_view trimmed = text::trim(*data);
    if (trimmed.empty())
        return std::nullopt;
    // The trimmed view points into data, so it is copied before data goes out of scope.
    return std::string(trimmed);
}

}  // namespace quillet::platform::wayland
