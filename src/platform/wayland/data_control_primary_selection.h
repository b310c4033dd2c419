#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/selected_text.h"

namespace quillet::platform::wayland {

// The compositor's primary selection as text, read through wlroots data control (version 2 and
// up; version 1 has no primary selection). Each call connects, reads and disconnects, so
// nothing is kept or woken up between presses. The owner of the selection is not known: it is
// whatever was last selected. Main thread only.
class DataControlPrimarySelection final : public SelectedText {
  public:
    struct Limits {
        // The owner's whole answer; an application that does not write in time gives nothing.
        std::chrono::milliseconds answer{250};
        // A term is short; a selection larger than this is no term and is not kept.
        std::size_t max_bytes = 64 * 1024;
    };

    explicit DataControlPrimarySelection(Limits limits) : m_limits(limits) {}
    DataControlPrimarySelection() : DataControlPrimarySelection(Limits{}) {}

    // Trimmed UTF-8 text; nothing when there is no selection, it offers no text, or it is
    // blank, not UTF-8, too large or too slow.
    std::optional<std::string> selected_text() override;

  private:
    Limits m_limits;
    bool m_unavailable_logged = false;
};

}  // namespace quillet::platform::wayland
