#pragma once

#include <string_view>

namespace quillet::app {

// The tray image compiled into the executable (36 × 36 RGBA PNG).
[[nodiscard]] std::string_view tray_icon_png();
// Shown for a few seconds after a selected text became a term.
[[nodiscard]] std::string_view tray_term_icon_png();

}  // namespace quillet::app
