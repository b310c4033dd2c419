#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace quillet::platform::linux_desktop {

// Xlib reports failed requests through one process-wide handler whose default ends the
// process. Connections registered here keep their first error for the caller to collect;
// errors on other connections go on to the handler that was installed before.
class XRequestErrors {
  public:
    static void watch(Display* display);
    static void forget(Display* display);
    // The first error since the last call, described, or nothing.
    [[nodiscard]] static std::optional<std::string> take(Display* display);
};

}  // namespace quillet::platform::linux_desktop
