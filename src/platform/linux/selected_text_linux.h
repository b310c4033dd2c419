#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/linux/gobject_owner.h"
#include "platform/linux/x11_display.h"
#include "platform/selected_text.h"

namespace quillet::platform::linux_desktop {

// What the accessibility bus said about the focused element of an application.
struct AccessibleSelection {
    enum class Kind {
        Unknown,      // no answer: not on the bus, no focused element found, timed out
        NoSelection,  // the focused element has no selected text
        Selection,
    };
    Kind kind = Kind::Unknown;
    std::string text;
};

// The focused element of process `pid`'s active window, through AT-SPI. Each call on the
// bus is bounded by AT-SPI's timeout, the whole search by `budget`. Main thread only,
// after atspi_init.
[[nodiscard]] AccessibleSelection read_accessible_selection(unsigned int pid,
                                                            std::chrono::milliseconds budget);

// The PRIMARY selection as UTF-8, asked of its owner only when that owner is the client
// that made `active` (another application's selection is not the user's selection here).
[[nodiscard]] std::optional<std::string> read_primary_selection(Display* display, Window active,
                                                                std::chrono::milliseconds timeout);

// The focused element's selection through AT-SPI; else the PRIMARY selection when the
// active window's application owns it.
class LinuxSelectedText final : public SelectedText {
  public:
    // How long a press may wait for other applications' answers.
    struct Limits {
        std::chrono::milliseconds accessibility_call{250};    // one AT-SPI call
        std::chrono::milliseconds accessibility_search{400};  // finding the focused element
        std::chrono::milliseconds primary_selection{500};     // the owner's conversion
    };

    // Opens an X connection and, in the background, asks the session bus for the
    // accessibility bus; AT-SPI is used once that answer has come (so a missing or hung
    // bus never blocks a press). Main thread only.
    [[nodiscard]] static ErrorOr<std::unique_ptr<LinuxSelectedText>> create(Limits limits);
    [[nodiscard]] static ErrorOr<std::unique_ptr<LinuxSelectedText>> create() {
        return create(Limits{});
    }
    ~LinuxSelectedText() override;

    std::optional<std::string> selected_text() override;

    // For tests: whether the accessibility bus has answered.
    [[nodiscard]] bool accessibility_ready() const { return m_accessibility_ready; }

  private:
    LinuxSelectedText(DisplayPtr display, Limits limits);

    DisplayPtr m_display;
    Limits m_limits;
    OwnedObject<GCancellable> m_cancellable;
    bool m_accessibility_ready = false;
    bool m_atspi_initialised = false;
};

}  // namespace quillet::platform::linux_desktop
