#pragma once

#include <string>

#include "app/app_context.h"

namespace quillet::app {

// Logs the notice, makes sure the overlay is shown, keeps the notice for a page that loads
// later and announces it with `overlay_notice`. Any thread: the window work is handed to
// the main thread, and the notice is dropped (after its log line) when no overlay can be had.
void show_overlay_notice(AppContext& context, std::string text, dictation::NoticeAction action);

}  // namespace quillet::app
