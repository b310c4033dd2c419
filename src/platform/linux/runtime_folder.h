#pragma once

#include <filesystem>

#include "core/error.h"

namespace quillet::platform::linux_desktop {

// The application's private folder for sockets, locks and runtime files:
// $XDG_RUNTIME_DIR/quillet, else /tmp/quillet-<uid>. Created owner-only; refused when it
// exists but is not a folder owned by this user and closed to others.
[[nodiscard]] ErrorOr<std::filesystem::path> private_runtime_folder();

}  // namespace quillet::platform::linux_desktop
