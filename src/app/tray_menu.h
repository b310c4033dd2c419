#pragma once

#include <string>

#include "app/app_context.h"

namespace quillet::app {

// Tray icon "main" with the tooltip "퀼렛" and the menu "설정" / "종료".
[[nodiscard]] platform::TraySpec tray_spec();

// Handles a chosen tray menu item (main thread).
void on_tray_menu(AppContext& context, const std::string& id);

// Logs whether a tray host shows the icon, so a desktop without one is explained.
void on_tray_host(bool shown);

}  // namespace quillet::app
