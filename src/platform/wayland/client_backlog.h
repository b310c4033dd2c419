#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/unique_fd.h"

namespace quillet::platform::wayland {

// How far the compositor's clients are behind in reading what it sent them, as the kernel
// counts it on the compositor's end of each connection. A Wayland compositor of this era
// (libwayland-server before 1.23) drops a client whose connection is full, so key events must
// not be sent faster than the focused client reads them.
class ClientBacklog {
  public:
    // Watches the connections accepted on the compositor's socket at `socket_path`.
    [[nodiscard]] static ErrorOr<ClientBacklog> open(std::string socket_path);

    // The fullest connection, as a share of its send buffer between 0 and 1; nothing when the
    // kernel cannot be asked.
    [[nodiscard]] std::optional<double> fullest();

  private:
    ClientBacklog(UniqueFd diag, std::string path)
        : m_diag(std::move(diag)), m_path(std::move(path)) {}

    UniqueFd m_diag;
    std::string m_path;
};

// The compositor's socket that WAYLAND_DISPLAY and XDG_RUNTIME_DIR name, as libwayland finds it.
[[nodiscard]] std::optional<std::string> wayland_socket_path();

}  // namespace quillet::platform::wayland
