#pragma once

#include <gio/gio.h>

#include "core/error.h"
#include "platform/linux/input_method/session_bus.h"

namespace quillet::platform::linux_desktop::input_method {

// fcitx5's name on the session bus.
inline constexpr const char* FCITX5_SERVICE = "org.fcitx.Fcitx5";

// Whether fcitx5 owns its name on the user's session bus; false without a session bus (GLib
// would otherwise start one of its own for the display).
[[nodiscard]] bool fcitx5_running();

// Calls a method of fcitx5 on the session bus and returns its reply (the caller unrefs it),
// without starting fcitx5 when it is not running. `parameters` is consumed when floating.
[[nodiscard]] ErrorOr<GVariant*> call_fcitx5(const char* path, const char* interface,
                                             const char* method, GVariant* parameters,
                                             const GVariantType* reply_type);

}  // namespace quillet::platform::linux_desktop::input_method
