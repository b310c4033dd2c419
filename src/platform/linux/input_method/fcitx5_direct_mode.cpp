/*
 * Keeps fcitx5 from composing a job's keys: enter() reads the controller's state and deactivates
 * an active input method, settle() waits on a round trip, and leave() activates it again. The flag
 * set in enter() links them, so an input method that was already inactive is left alone.
 */
#include "platform/linux/input_method/fcitx5_direct_mode.h"

#include <gio/gio.h>

#include "platform/linux/input_method/fcitx5_bus.h"

namespace quillet::platform::linux_desktop::input_method {

namespace {

constexpr const char* CONTROLLER_PATH = "/controller";
constexpr const char* CONTROLLER = "org.fcitx.Fcitx.Controller1";
// Controller1.State: the focused context uses an input method, not the keyboard layout.
constexpr int STATE_ACTIVE = 2;

ErrorOr<void> control(const char* method) {
    GVariant* reply = TRY(call_fcitx5(CONTROLLER_PATH, CONTROLLER, method, nullptr, nullptr));
    g_variant_unref(reply);
    return {};
}

}  // namespace

std::unique_ptr<DirectMode> Fcitx5DirectMode::enter() {
    auto state = call_fcitx5(CONTROLLER_PATH, CONTROLLER, "State", nullptr, G_VARIANT_TYPE("(i)"));
    if (state.is_error())
        return nullptr;
    gint32 value = 0;
    g_variant_get(state.value(), "(i)", &value);
    g_variant_unref(state.value());
    // A state of 2 sends Deactivate and is remembered as true; with any other value, such as 1,
    // nothing is sent and leave() has nothing to undo.
    const bool active = value == STATE_ACTIVE;
    if (active && control("Deactivate").is_error())
        return nullptr;
    return std::unique_ptr<DirectMode>(new Fcitx5DirectMode(active));
}

void Fcitx5DirectMode::settle() {
    // fcitx5 answers in the order it reads: keys that reached it before are handled.
    auto pong =
        call_fcitx5("/", "org.freedesktop.DBus.Peer", "Ping", nullptr, G_VARIANT_TYPE_UNIT);
    if (!pong.is_error())
        g_variant_unref(pong.value());
}

ErrorOr<void> Fcitx5DirectMode::leave() {
    if (!m_was_active)
        return {};
    // Cleared before the call, so a second leave() returns success without sending Activate again,
    // even if this one fails.
    m_was_active = false;
    if (auto activated = control("Activate"); activated.is_error())
        return Error("fcitx5's input method could not be switched back on",
                     activated.release_error());
    return {};
}

}  // namespace quillet::platform::linux_desktop::input_method
