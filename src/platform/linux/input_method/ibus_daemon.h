#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>

#include "core/error.h"
#include "platform/linux/input_method/ibus_bus.h"

namespace quillet::platform::linux_desktop::input_method {

inline constexpr std::chrono::milliseconds CALL_LIMIT{2000};

// Quillet's engine as IBus lists it while a job runs; never in the user's own list.
inline constexpr const char* ENGINE_NAME = "quillet-typing";

// A property of the daemon (CurrentInputContext, GlobalEngine), read through the standard
// properties interface: the property's own value.
[[nodiscard]] ErrorOr<OwnedVariant> daemon_property(IbusBus& bus, const char* name);

// The name inside a serialised engine description (as GlobalEngine holds it); empty if none.
[[nodiscard]] std::string engine_name(GVariant* serialised);

// The name of the engine selected now; empty when none is.
[[nodiscard]] std::string selected_engine(IbusBus& bus);

// Whether the daemon still lists the named engine among those registered at run time
// (ActiveEngines); false also when the list cannot be read.
[[nodiscard]] bool engine_registered(IbusBus& bus, const char* name);

// Selects the named engine for every input context.
[[nodiscard]] ErrorOr<void> select_engine(IbusBus& bus, const std::string& name);

}  // namespace quillet::platform::linux_desktop::input_method
