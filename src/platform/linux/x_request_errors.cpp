#include "platform/linux/x_request_errors.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace quillet::platform::linux_desktop {

namespace {

std::mutex s_mutex;
std::unordered_map<Display*, std::optional<XErrorEvent>> s_errors;
XErrorHandler s_previous = nullptr;

int handle_error(Display* display, XErrorEvent* event) {
    XErrorHandler previous;
    {
        std::lock_guard lock(s_mutex);
        auto found = s_errors.find(display);
        if (found != s_errors.end()) {
            if (!found->second)
                found->second = *event;
            return 0;
        }
        previous = s_previous;
    }
    return previous ? previous(display, event) : 0;
}

}  // namespace

void XRequestErrors::watch(Display* display) {
    std::lock_guard lock(s_mutex);
    s_errors[display] = std::nullopt;
    // Installed again on every watch, in case a toolkit replaced it meanwhile.
    const XErrorHandler before = XSetErrorHandler(&handle_error);
    if (before != &handle_error)
        s_previous = before;
}

void XRequestErrors::forget(Display* display) {
    std::lock_guard lock(s_mutex);
    s_errors.erase(display);
}

std::optional<std::string> XRequestErrors::take(Display* display) {
    std::optional<XErrorEvent> error;
    {
        std::lock_guard lock(s_mutex);
        auto found = s_errors.find(display);
        if (found == s_errors.end() || !found->second)
            return std::nullopt;
        error = std::exchange(found->second, std::nullopt);
    }
    char text[160] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    return std::string(text) + " (request " + std::to_string(error->request_code) + "." +
           std::to_string(error->minor_code) + ")";
}

}  // namespace quillet::platform::linux_desktop
