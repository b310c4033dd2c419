#pragma once

#include <string>
#include <string_view>

#include "input/accelerator.h"

namespace quillet::platform::linux_desktop::gnome {

// GNOME's notation of a hotkey, as its keyboard settings write it: "<Control><Shift>space".
[[nodiscard]] std::string gnome_accelerator(const input::Accelerator& accelerator);

// Whether two texts in GNOME's notation name the same keys (letter case and the modifiers'
// spellings aside); false when either names no key.
[[nodiscard]] bool same_gnome_accelerator(std::string_view a, std::string_view b);

}  // namespace quillet::platform::linux_desktop::gnome
