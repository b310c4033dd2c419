#pragma once

#include <memory>

#include "platform/opener.h"
#include "platform/permissions.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/tray.h"

namespace quillet::platform {

// The desktop facilities the application runs on, built once by the entry.
struct Platform {
    std::unique_ptr<Shell> shell;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<SingleInstance> single_instance;
    std::unique_ptr<Opener> opener;
    std::unique_ptr<Permissions> permissions;
};

}  // namespace quillet::platform
