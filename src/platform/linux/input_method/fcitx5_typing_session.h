#pragma once

#include "core/error.h"
#include "platform/linux/input_method/commit_route.h"

namespace quillet::platform::linux_desktop::input_method {

// One typing job through fcitx5 and Quillet's addon there, which commits the text into the
// focused input context; nothing of the user's input method changes.
class Fcitx5TypingSession final : public CommitRoute {
  public:
    // No route when fcitx5 (with the addon) is not running or no application has its focus;
    // a failure when the addon refused or could not answer.
    [[nodiscard]] static RouteStart start();

    [[nodiscard]] ErrorOr<void> commit(std::string_view utf8) override;
    [[nodiscard]] ErrorOr<void> finish() override { return {}; }

  private:
    Fcitx5TypingSession() = default;
};

}  // namespace quillet::platform::linux_desktop::input_method
