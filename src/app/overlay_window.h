#pragma once

#include <optional>
#include <string_view>

#include "app/app_context.h"

namespace quillet::app {

inline constexpr std::string_view OVERLAY_WINDOW_LABEL = "overlay";
inline constexpr platform::Size OVERLAY_SIZE{320, 72};
inline constexpr int OVERLAY_RIGHT_MARGIN = 16;
inline constexpr int OVERLAY_TOP_OFFSET = 24;

// The indicator: "index.html?overlay=1", 320 × 72, borderless, transparent, always on top,
// never focused, created hidden.
[[nodiscard]] platform::WindowSpec overlay_window_spec();

// Where a new overlay goes: the top-right corner of its monitor (logical px).
[[nodiscard]] platform::Point overlay_corner_position(const platform::MonitorInfo& monitor,
                                                      std::optional<platform::Size> outer_size);

// A requested position held inside the monitor (or only at non-negative values without one).
[[nodiscard]] platform::Point clamp_overlay_position(platform::Point requested,
                                                     const std::optional<platform::MonitorInfo>& monitor,
                                                     std::optional<platform::Size> outer_size);

// Shows the overlay, creating and placing it on first use. Main thread. Tells whether the
// window exists afterwards.
bool ensure_overlay_window(AppContext& context);

}  // namespace quillet::app
