#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillet::platform {

struct TrayMenuItem {
    std::string id;
    std::string label;
};

enum class TrayImageKind { Template, Colour };

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::string_view icon_png;
    TrayImageKind image_kind = TrayImageKind::Template;
    std::vector<TrayMenuItem> menu;
};

// The tray (status area) icon with its menu. Main thread only.
class Tray {
public:
    virtual ~Tray() = default;

    // Shows the icon; `on_menu` receives the id of a chosen item on the main thread.
    virtual ErrorOr<void> create(const TraySpec& desc, std::function<void(const std::string& id)> on_menu) = 0;
    virtual ErrorOr<void> set_image(std::string_view png, TrayImageKind kind) = 0;
    // Told whether a tray host shows the icon, whenever that changes.
    virtual void set_host_handler(std::function<void(bool shown)> handler) = 0;
};

}  // namespace quillet::platform
