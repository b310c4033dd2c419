#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/gobject_owner.h"
#include "platform/workspace.h"

namespace quillet::platform::wayland {

// The frontmost application on a desktop that lists its windows to no client (GNOME): the
// application whose window is active on the accessibility bus, named and drawn from the desktop
// entry its process was started from (else its executable's name). Applications not on the
// accessibility bus are not seen. Main thread only.
class AtspiWorkspace final : public Workspace {
  public:
    // Asks the session bus for the accessibility bus in the background; until it has answered
    // there is no frontmost application.
    [[nodiscard]] static std::unique_ptr<AtspiWorkspace> create(
        std::chrono::milliseconds search_budget = std::chrono::milliseconds(400));
    ~AtspiWorkspace() override;
    AtspiWorkspace(const AtspiWorkspace&) = delete;
    AtspiWorkspace& operator=(const AtspiWorkspace&) = delete;

    std::optional<FrontmostApplication> frontmost_application() override;
    std::optional<std::string> icon_png(const FrontmostApplication& application) override;

    // For tests: whether the accessibility bus has answered.
    [[nodiscard]] bool accessibility_ready() const { return m_accessibility_ready; }

  private:
    explicit AtspiWorkspace(std::chrono::milliseconds search_budget);

    std::chrono::milliseconds m_search_budget;
    linux_desktop::OwnedObject<GCancellable> m_cancellable;
    bool m_accessibility_ready = false;
    bool m_atspi_initialised = false;
};

}  // namespace quillet::platform::wayland
