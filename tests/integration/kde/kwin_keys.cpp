// The user's keyboard on a KWin session, for tests: key codes as a hardware keyboard sends them,
// through KWin's fake-input protocol. KWin grants that protocol only to a program whose desktop
// entry names it (tests/support/kwin_desktop.sh writes one for this program).
//
//   quillet_kwin_keys CODE...   "29" presses and releases key 29, "+29" presses it, "-29" releases it
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

org_kde_kwin_fake_input* fake_input = nullptr;

void on_global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake_input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener REGISTRY = {on_global, on_global_remove};

}  // namespace

int main(int argc, char** argv) {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "quillet_kwin_keys: no Wayland display\n");
        return 2;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &REGISTRY, nullptr);
    wl_display_roundtrip(display);
    if (!fake_input) {
        std::fprintf(stderr, "quillet_kwin_keys: the compositor does not grant fake input\n");
        return 3;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "Quillet tests", "test keys");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool press_only = arg[0] == '+';
        const bool release_only = arg[0] == '-';
        const auto code = static_cast<uint32_t>(std::strtoul(arg.c_str() + (press_only || release_only), nullptr, 10));
        if (!release_only)
            org_kde_kwin_fake_input_keyboard_key(fake_input, code, WL_KEYBOARD_KEY_STATE_PRESSED);
        if (!press_only)
            org_kde_kwin_fake_input_keyboard_key(fake_input, code, WL_KEYBOARD_KEY_STATE_RELEASED);
        // One key at a time reaches the compositor's input handling in order.
        wl_display_roundtrip(display);
    }
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_registry_destroy(registry);
    const int failed = wl_display_roundtrip(display) < 0;
    wl_display_disconnect(display);
    return failed ? 4 : 0;
}
