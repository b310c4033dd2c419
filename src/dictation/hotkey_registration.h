#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/guarded.h"
#include "platform/shortcut_facility.h"

namespace quillet::dictation {

// Registers the hotkey text with `handler`. The facility's error passes through: its
// outermost message is "failed to register global shortcut".
[[nodiscard]] ErrorOr<void> register_hotkey(platform::ShortcutFacility& facility,
                                            std::string_view text,
                                            const platform::ShortcutHandler& handler);

// Replaces the registered hotkey with `new_text` when it differs byte for byte from
// `current_hotkey` (the program passes its dictation state's). On a failed registration the
// previous text is registered again and `current_hotkey` stays; the error returned is the
// first one ("failed to unregister shortcuts" or "failed to register global shortcut").
[[nodiscard]] ErrorOr<void> change_hotkey(platform::ShortcutFacility& facility,
                                          Guarded<std::string>& current_hotkey,
                                          std::string_view new_text,
                                          const platform::ShortcutHandler& handler);

}  // namespace quillet::dictation
