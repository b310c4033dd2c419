#pragma once

#include <string_view>

#include "core/error.h"

namespace quillet::platform {

// Opens an address in the user's default application for it, never through a shell.
class Opener {
public:
    virtual ~Opener() = default;
    virtual ErrorOr<void> open_url(std::string_view url) = 0;
};

}  // namespace quillet::platform
