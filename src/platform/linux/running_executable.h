#pragma once

#include <filesystem>

namespace quillet::platform::linux_desktop {

// The running program's own file, resolved; empty when the system does not say.
[[nodiscard]] std::filesystem::path running_executable();

}  // namespace quillet::platform::linux_desktop
