/*
 * Builds the shared context: the base takes the references dictation needs, the desktop extras
 * stay here, and three callbacks let dictation reach the overlay without including the window
 * code. The callbacks capture this object's address, so it must stay in place for as long as
 * dictation can call them.
 */
#include "app/app_context.h"

#include "app/overlay_notice.h"
#include "app/overlay_window.h"
#include "app/window_release.h"

namespace quillet::app {

AppContext::AppContext(platform::Shell& shell_, platform::Tray& tray_, platform::Opener& opener_,
                       platform::Permissions& permissions_, Runtime& runtime_,
                       platform::ShortcutFacility& shortcuts_, platform::Workspace& workspace_,
                       platform::SelectedText& selected_text_, platform::AudioInput& audio_input_,
                       platform::Keyboard& keyboard_, WindowReleaser& releaser_)
    : dictation::DictationContext{shell_,         runtime_,     shortcuts_, workspace_,
                                  selected_text_, audio_input_, keyboard_},
      tray(tray_),
      opener(opener_),
      permissions(permissions_),
      releaser(releaser_) {
    ensure_overlay_window = [this] { return app::ensure_overlay_window(*this); };
    show_notice = [this](std::string text, dictation::NoticeAction action) {
        show_overlay_notice(*this, std::move(text), action);
    };
    // Reports the hide under the same label that start-up gives to the releaser's watch.
    overlay_hidden = [this] { releaser.touch(OVERLAY_WINDOW_LABEL); };
}

}  // namespace quillet::app
