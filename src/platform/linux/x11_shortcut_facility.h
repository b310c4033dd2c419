#pragma once

#include <glib.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/linux/x11_display.h"
#include "platform/shortcut_facility.h"

namespace quillet::platform::linux_desktop {

// Global shortcuts as passive key grabs on the root window.
//
// The facility keeps an X connection of its own rather than sharing GDK's: grab errors
// are trapped and waited for with XSync on a connection no one else reads, detectable
// auto-repeat is set for this client only, and the grabbed keys arrive on its own socket,
// read by a GLib source on the main loop, without a filter in GDK's event path (which
// also lets it run without GTK).
class X11ShortcutFacility final : public ShortcutFacility {
  public:
    // Opens the connection and starts reading it on the default main context. Must be
    // called on the main thread.
    [[nodiscard]] static ErrorOr<std::unique_ptr<X11ShortcutFacility>> create();
    ~X11ShortcutFacility() override;

    ErrorOr<void> register_shortcut(std::string_view accelerator, ShortcutHandler handler) override;
    ErrorOr<void> unregister_all() override;

  private:
    struct Registration {
        KeyCode keycode = 0;
        unsigned int modifiers = 0;
        ShortcutHandler handler;
        bool held = false;
    };
    struct EventSource;

    explicit X11ShortcutFacility(DisplayPtr display);

    ErrorOr<void> register_on_main(std::string_view accelerator, ShortcutHandler handler);
    ErrorOr<void> unregister_on_main();
    // Every combination of the lock keys' modifier bits, so that Caps Lock, Num Lock or
    // Scroll Lock being on does not hide the shortcut.
    [[nodiscard]] std::vector<unsigned int> lock_variants() const;
    void read_modifier_map();
    void dispatch_pending();
    void handle_key(const XKeyEvent& event);

    DisplayPtr m_display;
    Window m_root;
    GSource* m_source = nullptr;
    std::thread::id m_main_thread;
    bool m_detectable_repeat = false;
    unsigned int m_alt_mask = Mod1Mask;
    unsigned int m_super_mask = Mod4Mask;
    unsigned int m_num_lock_mask = 0;
    unsigned int m_scroll_lock_mask = 0;
    std::vector<Registration> m_registrations;
};

}  // namespace quillet::platform::linux_desktop
