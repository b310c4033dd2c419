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

// An input method that runs but cannot take the job's text, while the job goes through keys: it
// is put in its direct (Latin) mode, so that it does not compose the keys, and waited for before
// a lent key changes (it hands keys back late).
class DirectMode {
  public:
    virtual ~DirectMode() = default;
    // Returns once the input method has handled every key that reached it.
    virtual void settle() = 0;
    // Puts back the mode the job found.
    [[nodiscard]] virtual ErrorOr<void> leave() = 0;
};

// A route's answer at the start of a job: a route when its input method serves the focused
// application; a failure when it should have but could not, then with the direct mode the keys
// go in when the input method offers one.
struct RouteStart {
    std::unique_ptr<CommitRoute> route;
    std::optional<Error> failure;
    std::unique_ptr<DirectMode> direct;
};

}  // namespace quillet::platform::linux_desktop::input_method
