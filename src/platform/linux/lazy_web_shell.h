#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/embedded_files.h"
#include "platform/shell.h"

namespace quillet::platform::linux_desktop {

// The shell the program runs with: its own main loop, and the web engine's shell (the
// quillet-web.so module, beside the executable or in ../lib/quillet) loaded only when the first
// window is created. Until then there are no windows and events have no page to go to.
[[nodiscard]] std::unique_ptr<Shell> create_lazy_web_shell(
    std::span<const EmbeddedFile> files, std::function<void(std::string url)> open_external_link);

}  // namespace quillet::platform::linux_desktop
