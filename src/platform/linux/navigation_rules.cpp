#include "platform/linux/navigation_rules.h"

#include <array>

#include "platform/linux/app_scheme.h"

namespace quillet::platform::linux_desktop {

namespace {

constexpr std::array<std::string_view, 4> EXTERNAL_SCHEMES{"http", "https", "mailto", "tel"};

bool is_external_link_scheme(std::string_view scheme) {
    for (auto candidate : EXTERNAL_SCHEMES) {
        if (scheme == candidate)
            return true;
    }
    return false;
}

// A primary-button click on a link meant for a new window, or made with Control or Shift (and
// neither Super nor Alt), is the user asking for the link outside the app.
bool is_click_for_outside(const NavigationRequest& request) {
    if (request.cause != NavigationCause::LinkClick || request.mouse_button != 1)
        return false;
    if (request.kind == NavigationKind::NewWindow)
        return true;
    const auto& keys = request.modifiers;
    return (keys.control || keys.shift) && !keys.super && !keys.alt;
}

}  // namespace

NavigationVerdict decide_navigation(const NavigationRequest& request) {
    auto scheme = uri_scheme(request.uri);
    if (is_click_for_outside(request) && is_external_link_scheme(scheme))
        return NavigationVerdict::OpenExternally;
    if (request.kind == NavigationKind::NewWindow)
        return NavigationVerdict::Refuse;
    if (scheme == APP_SCHEME)
        return NavigationVerdict::Allow;
    // Blank and srcdoc frames belong to the page that makes them.
    if (request.uri == "about:blank" || request.uri == "about:srcdoc")
        return NavigationVerdict::Allow;
    return NavigationVerdict::Refuse;
}

}  // namespace quillet::platform::linux_desktop
