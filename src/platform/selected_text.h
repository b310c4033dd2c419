#pragma once

#include <optional>
#include <string>

namespace quillet::platform {

// The text selected in the focused element of the active application. Main thread only;
// answers within a bounded time even when the application does not respond.
class SelectedText {
  public:
    virtual ~SelectedText() = default;

    // The selection as UTF-8, or nothing when there is none (or it cannot be read).
    [[nodiscard]] virtual std::optional<std::string> selected_text() = 0;
};

}  // namespace quillet::platform
