/*
 * Hands the address to GIO, which launches the desktop's default handler for it; a failed launch
 * becomes an Error with GLib's text as its cause.
 */
#include "platform/linux/gio_opener.h"

#include <gio/gio.h>

#include <string>

#include "platform/linux/gobject_owner.h"

namespace quillet::platform::linux_desktop {

ErrorOr<void> GioOpener::open_url(std::string_view url) {
    // The view need not end in a zero byte, which the C call requires.
    const std::string address(url);
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw_error)) {
        OwnedError error(raw_error);
        return Error("g_app_info_launch_default_for_uri", glib_error_text(error.get()));
    }
    return {};
}

}  // namespace quillet::platform::linux_desktop
