#include "platform/linux/input_method/session_bus.h"

#include <glib.h>

#include <string>

namespace quillet::platform::linux_desktop::input_method {

bool session_bus_known() {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    return runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

}  // namespace quillet::platform::linux_desktop::input_method
