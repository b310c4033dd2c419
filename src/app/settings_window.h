#pragma once

#include <string_view>

#include "app/app_context.h"

namespace quillet::app {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// The settings window: "index.html", 560 × 800, not resizable.
[[nodiscard]] platform::WindowSpec settings_window_spec();

// Brings the settings window forward, creating it when it does not exist yet. Main thread.
void open_settings_window(AppContext& context);

// Hands `open_settings_window` to the main thread (from any thread).
ErrorOr<void> request_settings_window(AppContext& context);

}  // namespace quillet::app
