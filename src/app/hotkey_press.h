#pragma once

#include "app/app_context.h"
#include "platform/shortcut_facility.h"

namespace quillet::app {

// The hotkey's press: a selection in the focused field becomes a term; otherwise the press
// starts or stops dictation, ignoring presses within 500 ms of the previous one. Releases
// are ignored. Main thread.
void on_hotkey_pressed(AppContext& context, platform::ShortcutState state);

// The toggle alone, as `quillet --toggle` asks for it.
void toggle_dictation(dictation::DictationContext& context);

}  // namespace quillet::app
