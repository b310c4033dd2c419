/*
 * Turns the three-way answer of the AT-SPI source into a result: two kinds end the call, the third
 * moves on to the second source.
 */
#include "platform/wayland/wayland_selected_text.h"

#include "platform/wayland/data_control_primary_selection.h"

namespace quillet::platform::wayland {

std::unique_ptr<WaylandSelectedText> WaylandSelectedText::create() {
    return std::make_unique<WaylandSelectedText>(AtspiSelectedText::create(),
                                                 std::make_unique<DataControlPrimarySelection>());
}

std::optional<std::string> WaylandSelectedText::selected_text() {
    using Kind = linux_desktop::AccessibleSelection::Kind;
    auto accessible = m_accessible->read_selection();
    switch (accessible.kind) {
    case Kind::Selection:
        return std::move(accessible.text);
    case Kind::NoSelection:
        return std::nullopt;
    case Kind::Unknown:
        break;
    }
    // Selection and NoSelection have returned by now, so the primary selection is not even read
    // when AT-SPI has answered.
    return m_primary->selected_text();
}

}  // namespace quillet::platform::wayland
