#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillet::platform::linux_desktop::input_method {

class IbusBus;

// ibus-hangul: the engine's name, the bus name of its process, where its engines live and the
// property that toggles Hangul and English mode.
inline constexpr std::string_view HANGUL_ENGINE = "hangul";
inline constexpr const char* HANGUL_SERVICE = "org.freedesktop.IBus.Hangul";
inline constexpr const char* HANGUL_MODE_PROPERTY = "InputMode";

// What ibus-hangul last reported of its mode, and from which engine object.
struct HangulModeReport {
    std::optional<bool> hangul;
    std::string engine;
    bool registered = false;  // reported as the engine got a context's focus
};

// Keeps `report` up to date from ibus-hangul's UpdateProperty (the mode changed) and
// RegisterProperties (an engine got a context's focus and lists all its properties) signals on
// `bus`, from any engine; only those two, as every signal of every engine (the text committed
// among them) would reach us otherwise. The subscriptions, for IbusBus::unsubscribe.
[[nodiscard]] std::vector<unsigned> watch_hangul_mode(IbusBus& bus, HangulModeReport& report);

// The newest engine object of ibus-hangul's process.
[[nodiscard]] ErrorOr<std::string> newest_hangul_engine(IbusBus& bus);

// Toggles ibus-hangul's mode (of the given engine object, else of its newest) and returns the
// mode it reports then: true for Hangul. `report` is the one watch_hangul_mode keeps for
// `bus`. The toggle also commits the syllable being composed.
[[nodiscard]] ErrorOr<bool> toggle_hangul_mode(IbusBus& bus, HangulModeReport& report,
                                               std::string engine = {});

}  // namespace quillet::platform::linux_desktop::input_method
