// Entry of the web engine module (quillet-web.so).
#include "platform/linux/web_module.h"

#include "platform/linux/gtk_shell.h"

extern "C" [[gnu::visibility("default")]] quillet::platform::Shell* quillet_create_web_shell(
    const quillet::platform::linux_desktop::WebModuleArgs* args) {
    return quillet::platform::linux_desktop::create_gtk_shell(args->files, args->open_external_link)
        .release();
}

// The loader names the entry by this string; a mismatch would only show when a window opens.
static_assert(std::string_view(quillet::platform::linux_desktop::WEB_MODULE_ENTRY) ==
              "quillet_create_web_shell");
