#pragma once

#include <memory>
#include <span>

#include "core/embedded_files.h"
#include "platform/platform.h"

namespace quillet::platform::linux_desktop {

// The X11 desktop: GTK + WebKitGTK shell, AppIndicator tray, GIO opener.
// `argc`/`argv` are handed to GTK, which may consume its own options.
[[nodiscard]] std::unique_ptr<PlatformBuilder> create_platform_builder(int& argc, char**& argv,
                                                                       std::span<const EmbeddedFile> files);

}  // namespace quillet::platform::linux_desktop
