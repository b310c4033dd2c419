#pragma once

#include "input/accelerator.h"

namespace quillet::platform::linux_desktop::kde {

// KDE's code of a hotkey, as its global-shortcut service stores it: a Qt key code with Qt's
// modifier bits (Ctrl+Shift+Space is 0x06000020); keypad keys carry Qt's keypad bit.
[[nodiscard]] int qt_key_code(const input::Accelerator& accelerator);

}  // namespace quillet::platform::linux_desktop::kde
