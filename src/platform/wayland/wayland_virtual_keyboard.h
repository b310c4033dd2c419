#pragma once

#include <memory>

#include "platform/keyboard.h"

namespace quillet::platform::wayland {

// Types through the compositor's virtual-keyboard protocol on its own connection. The keyboard
// carries a keymap made for the text at hand, each character on a key of its own as its
// Unicode keysym, so nothing depends on the user's layout; keymaps are replaced in order with
// the keys, which every client reads in that same order.
[[nodiscard]] std::unique_ptr<Keyboard> create_wayland_virtual_keyboard();

}  // namespace quillet::platform::wayland
