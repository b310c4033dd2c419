#pragma once

#include <memory>

#include "platform/keyboard.h"

namespace quillet::platform::linux_desktop {

// Types through the XTest extension on its own connection to the X server named by
// DISPLAY. Characters of the current layout use their own key and shift level; the others
// of a run get spare keycodes in one keymap change, which is undone once the run is typed.
[[nodiscard]] std::unique_ptr<Keyboard> create_xtest_keyboard();

}  // namespace quillet::platform::linux_desktop
