#pragma once

#include <X11/X.h>

#include "input/accelerator.h"

namespace quillet::platform::linux_desktop {

// The keysym that produces the key on an ordinary layout.
[[nodiscard]] KeySym keysym_for(input::Key key);

}  // namespace quillet::platform::linux_desktop
