#pragma once

#include <memory>

#include "core/error.h"
#include "platform/linux/input_method/commit_route.h"

namespace quillet::platform::linux_desktop::input_method {

// fcitx5 switched to its keyboard layout (inactive) for a job, through its own controller
// interface, and switched back to the input method the user had active.
class Fcitx5DirectMode final : public DirectMode {
  public:
    // Null when fcitx5's controller does not answer.
    [[nodiscard]] static std::unique_ptr<DirectMode> enter();

    void settle() override;
    [[nodiscard]] ErrorOr<void> leave() override;

  private:
    explicit Fcitx5DirectMode(bool was_active) : m_was_active(was_active) {}
    bool m_was_active;
};

}  // namespace quillet::platform::linux_desktop::input_method
