#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillet::platform {

// The application that has the keyboard focus, as the desktop names it.
struct FrontmostApplication {
    std::string name;        // the name users know it by
    std::string identifier;  // stable across runs; empty when the application has none
    // Which window was asked, so the icon comes from the same application even when the
    // focus moves in between. Opaque to the core.
    std::uint64_t window = 0;
};

// Main thread only.
class Workspace {
  public:
    virtual ~Workspace() = default;

    [[nodiscard]] virtual std::optional<FrontmostApplication> frontmost_application() = 0;
    // The application's icon as PNG bytes, or nothing when it has none that can be read.
    [[nodiscard]] virtual std::optional<std::string> icon_png(
        const FrontmostApplication& application) = 0;
};

}  // namespace quillet::platform
