#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "core/error.h"
#include "input/accelerator.h"
#include "platform/shortcut_facility.h"

namespace quillet::platform::wayland {

// The hotkey through the desktop portal's GlobalShortcuts interface (org.freedesktop.portal.
// GlobalShortcuts on the session bus): one session, one shortcut "toggle" whose preferred
// trigger is the configured hotkey; the desktop may ask the user to confirm or change it.
// Activated and Deactivated arrive as press and release on the main loop.
class PortalGlobalShortcuts final : public ShortcutFacility {
  public:
    // Fails when the session bus has no portal offering GlobalShortcuts. Main thread only.
    [[nodiscard]] static ErrorOr<std::unique_ptr<PortalGlobalShortcuts>> create();
    ~PortalGlobalShortcuts() override;

    ErrorOr<void> register_shortcut(std::string_view accelerator, ShortcutHandler handler) override;
    ErrorOr<void> unregister_all() override;

  private:
    explicit PortalGlobalShortcuts(GDBusConnection* bus);
    [[nodiscard]] ErrorOr<GVariant*> request(const char* method, GVariant* parameters,
                                             const std::string& token);
    [[nodiscard]] ErrorOr<void> open_session();
    void close_session();
    static void on_shortcut_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* signal, GVariant* parameters, gpointer self);

    GDBusConnection* m_bus = nullptr;
    std::string m_portal_owner;
    std::string m_session;
    guint m_activated = 0;
    guint m_deactivated = 0;
    ShortcutHandler m_handler;
    unsigned m_next_token = 0;
};

// The portal's trigger notation of an accelerator: "CTRL+SHIFT+space".
[[nodiscard]] std::string portal_trigger(const input::Accelerator& accelerator);

}  // namespace quillet::platform::wayland
