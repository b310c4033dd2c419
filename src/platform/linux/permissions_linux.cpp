#include "platform/linux/permissions_linux.h"

namespace quillet::platform::linux_desktop {

// The desktop grants microphone and synthetic input to every program of the session.
bool LinuxPermissions::check(PermissionKind) {
    return true;
}

bool LinuxPermissions::request(PermissionKind) {
    return true;
}

}  // namespace quillet::platform::linux_desktop
