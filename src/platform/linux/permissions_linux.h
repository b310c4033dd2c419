/*
 * Gives the shared permission interface a desktop version whose answers depend on no stored state.
 */
#pragma once

#include "platform/permissions.h"

namespace quillet::platform::linux_desktop {

class LinuxPermissions final : public Permissions {
public:
    bool check(PermissionKind kind) override;
    bool request(PermissionKind kind) override;
};

}  // namespace quillet::platform::linux_desktop
