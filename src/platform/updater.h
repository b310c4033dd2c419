#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace quillet::platform {

// Replaces the installed program with a new version and starts it in this one's place.
class Updater {
  public:
    virtual ~Updater() = default;

    // Whether this copy can replace itself; the error says why not (e.g. it runs from a
    // build folder rather than an install).
    [[nodiscard]] virtual ErrorOr<void> check_installable() = 0;
    // Whether `version` is installed already and waits for a restart.
    [[nodiscard]] virtual bool has_installed(std::string_view version) = 0;
    // Installs a package whose signature has been verified as `version`. The running
    // program is left as it is; on failure nothing of the install has changed.
    [[nodiscard]] virtual ErrorOr<void> install(const std::filesystem::path& package, std::string_view version) = 0;
    // Asks for the installed program to be started with this one's arguments once the
    // application has ended (its single-instance claim released). Any thread.
    virtual void request_relaunch() = 0;
    // Whether the system's package manager installs this copy's updates: the pages then point
    // there instead of offering to install.
    [[nodiscard]] virtual bool package_managed() const { return false; }
};

}  // namespace quillet::platform
