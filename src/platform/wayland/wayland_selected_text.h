#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/selected_text.h"
#include "platform/wayland/atspi_selected_text.h"

namespace quillet::platform::wayland {

// The focused field's selection through AT-SPI; when the active application gives no answer
// there (it is not on the accessibility bus, or not in time), the compositor's primary
// selection. An application that answers "nothing selected" is believed: the primary
// selection may then belong to another application. Main thread only.
class WaylandSelectedText final : public SelectedText {
  public:
    WaylandSelectedText(std::unique_ptr<AtspiSelectedText> accessible,
                        std::unique_ptr<SelectedText> primary)
        : m_accessible(std::move(accessible)), m_primary(std::move(primary)) {}

    // AT-SPI with its default limits, then the primary selection through data control.
    [[nodiscard]] static std::unique_ptr<WaylandSelectedText> create();

    std::optional<std::string> selected_text() override;

  private:
    std::unique_ptr<AtspiSelectedText> m_accessible;
    std::unique_ptr<SelectedText> m_primary;
};

}  // namespace quillet::platform::wayland
