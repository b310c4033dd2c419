#pragma once

#include <memory>

#include "platform/keyboard.h"

namespace quillet::platform::linux_desktop {

// Keys on a Wayland desktop with XWayland, chosen for each job by the window that has the focus:
// an XWayland window gets X11 keys (`x11_keys`, exact for any character); a native window gets
// `native_keys`. While a native window is active, KWin and Mutter give X11's input focus to a
// window of their own.
[[nodiscard]] std::unique_ptr<Keyboard> create_focused_window_keyboard(
    std::unique_ptr<Keyboard> x11_keys, std::unique_ptr<Keyboard> native_keys);

// For native windows of a desktop that takes synthetic keys for them from no ordinary program
// (GNOME): every job is refused before anything is typed, with TEXT_NEEDS_INPUT_METHOD as the
// cause (only the user's input method reaches them).
[[nodiscard]] std::unique_ptr<Keyboard> create_input_method_only_keys();

}  // namespace quillet::platform::linux_desktop
