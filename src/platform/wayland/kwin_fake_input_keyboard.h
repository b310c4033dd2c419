#pragma once

#include <memory>

#include "platform/keyboard.h"

namespace quillet::platform::wayland {

// Types on KWin through its fake-input protocol, the keys of the user's own layout (as KWin
// reports its keymap): what a native Wayland window gets when no input method serves it. KWin
// grants the protocol to programs whose desktop entry names it. Characters no key of the layout
// types (Hangul among them) reach such a window only from an input method: a job holding any
// is refused whole, before a key is sent, with TEXT_NEEDS_INPUT_METHOD as the cause.
[[nodiscard]] std::unique_ptr<Keyboard> create_kwin_fake_input_keyboard();

}  // namespace quillet::platform::wayland
