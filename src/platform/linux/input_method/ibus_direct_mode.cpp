#include "platform/linux/input_method/ibus_direct_mode.h"

#include <ibus.h>

#include "platform/linux/input_method/ibus_bus.h"
#include "platform/linux/input_method/ibus_daemon.h"

namespace quillet::platform::linux_desktop::input_method {

IbusDirectMode::IbusDirectMode(std::unique_ptr<IbusBus> bus)
    : m_bus(std::move(bus)), m_subscriptions(watch_hangul_mode(*m_bus, m_report)) {}

IbusDirectMode::~IbusDirectMode() {
    (void)leave();
    for (const unsigned id : m_subscriptions)
        m_bus->unsubscribe(id);
}

std::unique_ptr<DirectMode> IbusDirectMode::enter() {
    auto bus = IbusBus::connect();
    if (!bus || selected_engine(*bus) != HANGUL_ENGINE)
        return nullptr;
    std::unique_ptr<IbusDirectMode> direct(new IbusDirectMode(std::move(bus)));
    // Nothing reads the mode: a toggle reports the one it leads to.
    auto toggled = toggle_hangul_mode(*direct->m_bus, direct->m_report);
    if (toggled.is_error())
        return nullptr;
    if (toggled.value()) {
        // It was in English mode: back to it, and nothing to put back after the job.
        auto back = toggle_hangul_mode(*direct->m_bus, direct->m_report);
        if (back.is_error() || back.value())
            return nullptr;
        return direct;
    }
    direct->m_was_hangul = true;
    return direct;
}

void IbusDirectMode::settle() {
    // Each answers in the order it reads. The daemon passes a key on to the engine's process
    // and the engine's verdict back to the application: once the daemon has read the keys,
    // once the engine has judged them, once the daemon has passed the verdicts on.
    (void)m_bus->ping(CALL_LIMIT);
    auto judged = m_bus->call_peer(HANGUL_SERVICE, "/", "org.freedesktop.DBus.Peer", "Ping",
                                   nullptr, CALL_LIMIT);
    if (!judged.is_error())
        g_variant_unref(judged.value());
    (void)m_bus->ping(CALL_LIMIT);
}

ErrorOr<void> IbusDirectMode::leave() {
    if (!m_was_hangul)
        return {};
    m_was_hangul = false;
    // A second toggle when the first met a mode someone else had changed.
    for (int tries = 0; tries < 2; ++tries) {
        auto toggled = toggle_hangul_mode(*m_bus, m_report);
        if (toggled.is_error())
            return Error("ibus-hangul's Hangul mode could not be put back",
                         toggled.release_error());
        if (toggled.value())
            return {};
    }
    return Error("ibus-hangul's Hangul mode could not be put back");
}

}  // namespace quillet::platform::linux_desktop::input_method
