/*
 * Logs the text on the calling thread, then hands the main thread a closure that readies the
 * overlay, stores the notice and emits it.
 */
#include "app/overlay_notice.h"

#include "app/overlay_window.h"
#include "dictation/overlay_state.h"
#include "logging/log.h"

namespace quillet::app {

void show_overlay_notice(AppContext& context, std::string text, dictation::NoticeAction action) {
    // Logged first, because the capture below moves `text` away.
    log_line("알림 표시: " + text);
    (void)context.shell.run_on_main(
        [&context, notice = dictation::OverlayNotice{std::move(text), action}] {
            if (!ensure_overlay_window(context))
                return;
            context.state.pending_notice.set(notice);
            (void)context.shell.emit("overlay_notice", dictation::overlay_notice_json(notice));
        });
}

}  // namespace quillet::app
