#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/linux/gobject_owner.h"
#include "platform/shortcut_facility.h"

namespace quillet::platform::linux_desktop::kde {

// The hotkey through KDE's global-shortcut service (org.kde.kglobalaccel, run by KWin on a
// Plasma Wayland session): one action, "toggle" of the component "quillet", shown in the
// desktop's shortcut settings as "Quillet". Press and release arrive on the main loop.
class KGlobalAccelShortcuts final : public ShortcutFacility {
  public:
    // Fails when no global-shortcut service answers on the session bus (it is never started
    // for us: outside KDE it has no keyboard to watch). Main thread only.
    [[nodiscard]] static ErrorOr<std::unique_ptr<KGlobalAccelShortcuts>> create();
    ~KGlobalAccelShortcuts() override;
    KGlobalAccelShortcuts(const KGlobalAccelShortcuts&) = delete;
    KGlobalAccelShortcuts& operator=(const KGlobalAccelShortcuts&) = delete;

    // Claims the keys for the action; refused, with the previous keys kept, when another
    // component's shortcut uses them.
    ErrorOr<void> register_shortcut(std::string_view accelerator, ShortcutHandler handler) override;
    // Gives the keys back: the action leaves the desktop's shortcut list until registered again.
    ErrorOr<void> unregister_all() override;

  private:
    KGlobalAccelShortcuts(OwnedObject<GDBusConnection> bus, std::string owner);
    [[nodiscard]] ErrorOr<GVariant*> call(const char* method, GVariant* parameters,
                                          const GVariantType* reply_type);
    [[nodiscard]] ErrorOr<std::vector<int>> set_keys(const std::vector<int>& keys);
    [[nodiscard]] std::string holder_of(int key);
    void forget_action();
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* signal, GVariant* parameters, gpointer self);

    OwnedObject<GDBusConnection> m_bus;
    std::string m_owner;
    guint m_subscription = 0;
    bool m_registered = false;
    bool m_held = false;
    int m_key = 0;
    ShortcutHandler m_handler;
};

}  // namespace quillet::platform::linux_desktop::kde
