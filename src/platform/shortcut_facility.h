#pragma once

#include <functional>
#include <string_view>

#include "core/error.h"

namespace quillet::platform {

enum class ShortcutState { Pressed, Released };

// Called on the main thread for each press and each release of a registered shortcut;
// a held key's auto-repeat is not reported.
using ShortcutHandler = std::function<void(ShortcutState)>;

inline constexpr std::string_view REGISTER_SHORTCUT_FAILED = "failed to register global shortcut";
inline constexpr std::string_view UNREGISTER_SHORTCUTS_FAILED = "failed to unregister shortcuts";

// Desktop-wide keyboard shortcuts. Both calls run on the main thread; from another thread
// they hop there and wait, which needs the main loop to be running.
class ShortcutFacility {
  public:
    virtual ~ShortcutFacility() = default;

    // Parses the accelerator text and claims it for the whole desktop. Errors have the
    // outermost message REGISTER_SHORTCUT_FAILED, caused by the parse error or the
    // desktop's refusal (another client holding the combination).
    virtual ErrorOr<void> register_shortcut(std::string_view accelerator,
                                            ShortcutHandler handler) = 0;
    // Releases every shortcut registered here. Errors: UNREGISTER_SHORTCUTS_FAILED.
    virtual ErrorOr<void> unregister_all() = 0;
};

}  // namespace quillet::platform
