#pragma once

#include <memory>
#include <optional>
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

// A route's answer at the start of a job: a route when its input method serves the focused
// application; a failure when it should have but could not.
struct RouteStart {
    std::unique_ptr<CommitRoute> route;
    std::optional<Error> failure;
};

}  // namespace quillet::platform::linux_desktop::input_method
