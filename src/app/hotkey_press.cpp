/*
 * Turns a hotkey press into either a new term or a dictation toggle. Selected text is tried first,
 * and a press it uses up reaches neither the repeat check nor the toggle. A registered term
 * changes the tray image, and a runtime task restores it later. The toggle is separate so that
 * --toggle can skip the selection and the repeat check.
 */
#include "app/hotkey_press.h"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/overlay_notice.h"
#include "app/tray_icons.h"
#include "core/clock.h"
#include "dictation/selected_text_terms.h"
#include "dictation/session_controller.h"
#include "dictation/toggle_guard.h"
#include "logging/log.h"

namespace quillet::app {

namespace {

constexpr auto TERM_IMAGE_TIME = std::chrono::seconds(3);

// The wait runs on the runtime, while the image is set back on the main thread. The context is
// held by reference across the wait.
boost::asio::awaitable<void> restore_tray_image(AppContext& context) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, TERM_IMAGE_TIME);
    co_await timer.async_wait(boost::asio::use_awaitable);
    (void)context.shell.run_on_main(
        [&context] { (void)context.tray.set_image(tray_icon_png(), platform::TrayImageKind::Template); });
}

// True when the press was taken by the selected-text path.
bool register_selected_term(AppContext& context) {
    auto selection = context.selected_text.selected_text();
    if (!selection)
        return false;
    auto result = dictation::register_selection_as_term(*selection, dictation::TermStore::settings_file());
    switch (result.outcome) {
    // An unsuitable selection is not an error: the press goes on to toggle dictation as if nothing
    // were selected.
    case dictation::SelectedTermOutcome::NotATerm:
        return false;
    // Counts as taken although nothing was stored, so the user sees the failure notice instead of
    // dictation starting.
    case dictation::SelectedTermOutcome::WriteFailed:
        log_line(result.log_text);
        show_overlay_notice(context, std::string(dictation::TERM_WRITE_FAILED_NOTICE),
                            dictation::NoticeAction::OpenSettings);
        return true;
    case dictation::SelectedTermOutcome::Registered:
        log_line(result.log_text);
        // exchange returns the old flag, so the first registered term shows a notice and later
        // ones only change the tray image while the flag stays set.
        if (!context.state.term_notice_shown.exchange(true))
            show_overlay_notice(context, dictation::term_registered_notice(result.term),
                                dictation::NoticeAction::None);
        (void)context.tray.set_image(tray_term_icon_png(), platform::TrayImageKind::Colour);
        context.runtime.spawn(restore_tray_image(context));
        return true;
    }
    return false;
}

}  // namespace

// Starting depends on the stop call reporting that it stopped nothing, so one call does not both
// end a session and begin another.
void toggle_dictation(dictation::DictationContext& context) {
    if (!dictation::stop_running_session(context.state, "받아쓰기 종료(수동 토글)"))
        dictation::start_dictation(context);
}

void on_hotkey_pressed(AppContext& context, platform::ShortcutState state) {
    if (state == platform::ShortcutState::Released)
        return;
    log_line(dictation::TOGGLE_PRESSED_LOG);
    if (register_selected_term(context))
        return;
    // With the 500 ms limit, a press at 1300 ms after one at 1000 ms is dropped.
    if (dictation::judge_toggle_press(clock::wall_ms(), context.state.last_toggle_ms) ==
        dictation::ToggleVerdict::IgnoreRepeat) {
        log_line(dictation::TOGGLE_REPEAT_IGNORED_LOG);
        return;
    }
    toggle_dictation(context);
}

}  // namespace quillet::app
