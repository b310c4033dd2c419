#pragma once

#include <memory>

#include "platform/keyboard.h"

namespace quillet::platform::linux_desktop::input_method {

// Types through the user's input method when one serves the focused application, and
// through `key_route` (synthetic keys) otherwise; chosen anew for every job. Keys pass
// through an input method that composes (Hangul mode reads Latin letters as jamo), so text
// committed by the input method itself is the only way that arrives exact there.
[[nodiscard]] std::unique_ptr<Keyboard> create_input_method_keyboard(
    std::unique_ptr<Keyboard> key_route);

// Puts the user's input method back if a typing job of an earlier run was cut short (the
// program killed while its engine was selected). Quick when there is nothing to do.
void recover_interrupted_typing();

}  // namespace quillet::platform::linux_desktop::input_method
