#pragma once

#include <string_view>

namespace quillet::platform {

enum class PermissionKind { Microphone, Accessibility };

// Privacy permissions the desktop may require before capture or synthetic input.
class Permissions {
public:
    virtual ~Permissions() = default;
    [[nodiscard]] virtual bool check(PermissionKind kind) = 0;
    // Asks the user where the desktop supports it; tells whether it is granted.
    virtual bool request(PermissionKind kind) = 0;
};

}  // namespace quillet::platform
