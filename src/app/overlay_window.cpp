/*
 * Describes the overlay window, works out where it goes and brings it up on demand.
 * ensure_overlay_window drives the rest: it restarts the idle countdown, then either shows the
 * existing window or creates one hidden, places it and shows it. The two position functions are
 * plain arithmetic on monitor geometry and use OVERLAY_SIZE when the window's real size is
 * unknown.
 */
#include "app/overlay_window.h"

#include <algorithm>

#include "app/window_release.h"
#include "logging/log.h"

namespace quillet::app {

namespace {

std::optional<platform::Size> overlay_outer_size(AppContext& context) {
    auto size = context.shell.window_outer_size(OVERLAY_WINDOW_LABEL);
    if (size.is_error())
        return std::nullopt;
    return size.value();
}

// An error becomes an empty optional; a new overlay is then shown without being placed.
std::optional<platform::MonitorInfo> overlay_monitor(AppContext& context) {
    auto monitor = context.shell.window_monitor(OVERLAY_WINDOW_LABEL);
    if (monitor.is_error())
        return std::nullopt;
    return monitor.value();
}

}  // namespace

platform::WindowSpec overlay_window_spec() {
    platform::WindowSpec desc;
    desc.label = std::string(OVERLAY_WINDOW_LABEL);
    desc.page = "index.html?overlay=1";
    desc.title = "overlay";
    desc.size = OVERLAY_SIZE;
    desc.visible = false;
    desc.transparent = true;
    desc.decorated = false;
    desc.always_on_top = true;
    desc.focusable = false;
    desc.shadow = false;
    desc.skip_taskbar = true;
    return desc;
}

// Positions are relative to the monitor's own origin, so the corner and the clamping
// hold on every monitor, not only on one that starts at (0, 0).
platform::Point overlay_corner_position(const platform::MonitorInfo& monitor, std::optional<platform::Size> outer_size) {
    const int width = outer_size ? outer_size->width : OVERLAY_SIZE.width;
    const auto& area = monitor.geometry;
    // For a monitor at x 1920 that is 1920 wide and a 320 wide overlay, x is 1920 + (1920 - 320 -
    // 16) = 3504. On a monitor too narrow for that, the max with 0 puts the overlay at the left
    // edge.
    return {area.origin.x + std::max(area.size.width - width - OVERLAY_RIGHT_MARGIN, 0),
            area.origin.y + OVERLAY_TOP_OFFSET};
}

platform::Point clamp_overlay_position(platform::Point requested, const std::optional<platform::MonitorInfo>& monitor,
                                       std::optional<platform::Size> outer_size) {
    if (!monitor)
        return {std::max(requested.x, 0), std::max(requested.y, 0)};
    const platform::Size size = outer_size.value_or(OVERLAY_SIZE);
    const auto& area = monitor->geometry;
    // An overlay larger than the monitor would push the limit below the origin; the inner max
    // makes the limit the origin itself.
    const int max_x = area.origin.x + std::max(area.size.width - size.width, 0);
    const int max_y = area.origin.y + std::max(area.size.height - size.height, 0);
    return {std::min(std::max(requested.x, area.origin.x), max_x), std::min(std::max(requested.y, area.origin.y), max_y)};
}

bool ensure_overlay_window(AppContext& context) {
    // Done before the existence test, so a release check armed earlier goes stale before the
    // window is shown again.
    context.releaser.touch(OVERLAY_WINDOW_LABEL);
    if (context.shell.has_window(OVERLAY_WINDOW_LABEL)) {
        (void)context.shell.show_window(OVERLAY_WINDOW_LABEL);
        return true;
    }
    auto created = context.shell.create_window(overlay_window_spec());
    if (created.is_error()) {
        log_line("오버레이 생성 실패: " + created.error().to_string());
        return false;
    }
    if (auto monitor = overlay_monitor(context)) {
        // Size and monitor are asked of the window itself, so this follows creation; it precedes
        // show_window so the overlay does not appear elsewhere first.
        auto corner = overlay_corner_position(*monitor, overlay_outer_size(context));
        (void)context.shell.set_window_position(OVERLAY_WINDOW_LABEL, corner);
    }
    (void)context.shell.show_window(OVERLAY_WINDOW_LABEL);
    return true;
}

}  // namespace quillet::app
