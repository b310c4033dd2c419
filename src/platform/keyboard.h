#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/error.h"

namespace quillet::platform {

// The cause of a typing failure when the focused application takes some of the job's
// characters only from an input method (no key of the user's layout types them, as with
// Hangul in a native Wayland window on KDE): nothing of that job is typed.
inline constexpr const char* TEXT_NEEDS_INPUT_METHOD =
    "the focused application takes these characters only from an input method";

// Synthetic key input into whatever window has the keyboard focus. One object serves
// every typing job; a job opens it, types runs and closes it again.
class Keyboard {
  public:
    // The most characters (code points) handed over in one `type_run`.
    static constexpr std::size_t MAX_RUN = 20;

    // The failures every backend reports, as `open` and `type_run` describe them.
    static constexpr const char* NO_PERMISSION =
        "the application does not have the permission to simulate input";
    static constexpr const char* NO_CONNECTION =
        "no connection could be established: (failed creating event source)";
    static constexpr const char* NO_EVENT = "failed creating event to enter the text";

    virtual ~Keyboard() = default;

    // Connects to the input system. Fails with "the application does not have the
    // permission to simulate input" when synthetic input is not allowed, and with
    // "no connection could be established: (failed creating event source)" when there is
    // nothing to connect to.
    [[nodiscard]] virtual ErrorOr<void> open() = 0;

    // Types at most MAX_RUN characters. Modifier keys the user still holds are released
    // first so they cannot turn the text into shortcuts; tabs and line breaks go out as
    // their own keys. A character that cannot be typed fails the whole run before any of
    // it is sent, with "failed creating event to enter the text". `following` is the text
    // (UTF-8) that the job will type after this run, or part of it: a hint that lets a
    // backend prepare for several runs at once.
    [[nodiscard]] virtual ErrorOr<void> type_run(std::u32string_view run,
                                                 std::string_view following) = 0;

    // Releases any key still held and the connection. Harmless when not open.
    virtual void close() = 0;

    // Something between the keys and the focused application that handles them on its own
    // time (an input method that hands keys back late): `settle` returns once it has handled
    // what reached it. A backend that lends keys out waits for it, and for the application
    // again, before a lent key changes and before it closes. Empty: nothing in between.
    virtual void set_key_filter(std::function<void()> settle) { (void)settle; }
};

}  // namespace quillet::platform
