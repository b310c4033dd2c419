#pragma once

#include <string_view>

// Where a page may go. Pages stay inside the app's own scheme; a deliberate click on an outside
// link is handed to the default browser instead of replacing the page.
namespace quillet::platform::linux_desktop {

enum class NavigationKind {
    SameWindow,  // the frame itself navigates
    NewWindow,   // target="_blank", window.open()
};

enum class NavigationCause {
    LinkClick,
    Other,  // scripts, forms, reloads, loads the shell starts
};

struct KeyModifiers {
    bool control = false;
    bool shift = false;
    bool super = false;
    bool alt = false;
};

struct NavigationRequest {
    std::string_view uri;
    NavigationKind kind = NavigationKind::SameWindow;
    NavigationCause cause = NavigationCause::Other;
    unsigned mouse_button = 0;  // 1 is the primary button, 0 when no mouse was involved
    KeyModifiers modifiers;
};

enum class NavigationVerdict {
    Allow,
    OpenExternally,  // hand the address to the default application; the page stays
    Refuse,
};

[[nodiscard]] NavigationVerdict decide_navigation(const NavigationRequest& request);

}  // namespace quillet::platform::linux_desktop
