#pragma once

#include "platform/opener.h"

namespace quillet::platform::linux_desktop {

// Opens addresses with the desktop's default handler (GIO), never through a shell.
class GioOpener final : public Opener {
public:
    ErrorOr<void> open_url(std::string_view url) override;
};

}  // namespace quillet::platform::linux_desktop
