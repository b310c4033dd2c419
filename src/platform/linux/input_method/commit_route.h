#pragma once

#include <string_view>

#include "core/error.h"

namespace quillet::platform::linux_desktop::input_method {

// One typing job's way into the focused application through its input method.
class CommitRoute {
  public:
    virtual ~CommitRoute() = default;
    // Commits the text (UTF-8) as it is.
    [[nodiscard]] virtual ErrorOr<void> commit(std::string_view utf8) = 0;
    // Ends the job: whatever the route changed for it is put back.
    [[nodiscard]] virtual ErrorOr<void> finish() = 0;
};

}  // namespace quillet::platform::linux_desktop::input_method
