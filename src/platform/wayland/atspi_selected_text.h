#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/linux/gobject_owner.h"
#include "platform/linux/selected_text_linux.h"
#include "platform/selected_text.h"

namespace quillet::platform::wayland {

// The focused element's selection through AT-SPI, as on X11, with the active application found
// on the accessibility bus itself (its window in the active state), since a Wayland compositor
// does not say which process owns a window. Main thread only.
class AtspiSelectedText final : public SelectedText {
  public:
    struct Limits {
        std::chrono::milliseconds accessibility_call{250};    // one AT-SPI call
        std::chrono::milliseconds accessibility_search{400};  // finding the focused element
    };

    // Asks the session bus for the accessibility bus in the background; until it has
    // answered there is no selection.
    [[nodiscard]] static std::unique_ptr<AtspiSelectedText> create(Limits limits);
    [[nodiscard]] static std::unique_ptr<AtspiSelectedText> create() { return create(Limits{}); }
    ~AtspiSelectedText() override;

    std::optional<std::string> selected_text() override;

    // The answer with its kind: Unknown when the bus has not answered or the active
    // application is not on it (or did not answer in time). This process's own selection is
    // never read and comes back as NoSelection.
    [[nodiscard]] linux_desktop::AccessibleSelection read_selection();

    // For tests: whether the accessibility bus has answered.
    [[nodiscard]] bool accessibility_ready() const { return m_accessibility_ready; }

  private:
    explicit AtspiSelectedText(Limits limits);

    Limits m_limits;
    linux_desktop::OwnedObject<GCancellable> m_cancellable;
    bool m_accessibility_ready = false;
    bool m_atspi_initialised = false;
};

// The process id of the application whose window is active, from the accessibility bus.
[[nodiscard]] std::optional<unsigned int> active_accessible_application(
    std::chrono::milliseconds budget);

}  // namespace quillet::platform::wayland
