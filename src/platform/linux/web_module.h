#pragma once

#include <functional>
#include <span>
#include <string>

#include "core/embedded_files.h"
#include "platform/shell.h"

namespace quillet::platform::linux_desktop {

// The web engine lives in a module of its own, loaded when the first window is needed: a
// program linked with it maps and relocates the engine (≈35 MB) at start even if no window
// is ever opened.
inline constexpr const char* WEB_MODULE_FILE = "quillet-web.so";
inline constexpr const char* WEB_MODULE_ENTRY = "quillet_create_web_shell";

struct WebModuleArgs {
    std::span<const EmbeddedFile> files;
    std::function<void(std::string url)> open_external_link;
};

// The module's entry: a new GtkShell (see gtk_shell.h), owned by the caller.
using WebModuleEntry = Shell* (*)(const WebModuleArgs* args);

}  // namespace quillet::platform::linux_desktop
