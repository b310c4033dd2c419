#pragma once

#include <memory>
#include <stdexcept>

#include "platform/wayland/wayland_connection.h"

namespace quillet::testing {

// The test's own client connection to the compositor of tests/support/sway_desktop.sh.
inline std::unique_ptr<platform::wayland::WaylandConnection> connect_to_test_compositor() {
    auto connection = platform::wayland::WaylandConnection::connect();
    if (connection.is_error())
        throw std::runtime_error("no Wayland display (" + connection.error().to_string() +
                                 "); run under tests/support/sway_desktop.sh");
    return connection.release_value();
}

}  // namespace quillet::testing
