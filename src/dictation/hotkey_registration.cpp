/*
 * Registers the global hotkey and swaps it for another, falling back to the old one when the new
 * text is refused.
 */
#include "dictation/hotkey_registration.h"

namespace quillet::dictation {

ErrorOr<void> register_hotkey(platform::ShortcutFacility& facility, std::string_view text,
                              const platform::ShortcutHandler& handler) {
    return facility.register_shortcut(text, handler);
}

ErrorOr<void> change_hotkey(platform::ShortcutFacility& facility,
                            Guarded<std::string>& current_hotkey, std::string_view new_text,
                            const platform::ShortcutHandler& handler) {
    const std::string previous = current_hotkey.get();
    if (new_text == previous)
        return {};

    // An error here returns before anything is registered or stored.
    TRY(facility.unregister_all());

    auto registered = register_hotkey(facility, new_text, handler);
    if (registered.is_error()) {
        // Best effort: the old hotkey keeps working; its own failure is not the news here.
        (void)register_hotkey(facility, previous, handler);
        return registered;
    }
    // Stored only after success, so a failed change leaves the old text to compare with next time
    // and a retry is not skipped as unchanged.
    current_hotkey.set(std::string(new_text));
    return {};
}

}  // namespace quillet::dictation
