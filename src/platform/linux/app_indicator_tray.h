#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/tray.h"

namespace quillet::platform::linux_desktop {

// The tray icon as a StatusNotifierItem (Ayatana AppIndicator). Whether a tray host
// shows it is learnt by watching the StatusNotifierWatcher name on the session bus.
class AppIndicatorTray final : public Tray {
public:
    AppIndicatorTray();
    ~AppIndicatorTray() override;
    AppIndicatorTray(const AppIndicatorTray&) = delete;
    AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

    ErrorOr<void> create(const TraySpec& desc, std::function<void(const std::string& id)> on_menu) override;
    ErrorOr<void> set_image(std::string_view png, TrayImageKind kind) override;
    void set_host_handler(std::function<void(bool shown)> handler) override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quillet::platform::linux_desktop
