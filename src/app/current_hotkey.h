#pragma once

#include <string>

#include "core/guarded.h"

namespace quillet::app {

// The accelerator text that start-up asked to register, or that a settings save last
// registered successfully. Empty until start-up runs.
inline Guarded<std::string> CURRENT_HOTKEY;

}  // namespace quillet::app
