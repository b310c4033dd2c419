#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/updater.h"

namespace quillet::services::update {

// Updates the install folder the running program belongs to (`<root>/<version>/bin/quillet`
// with `<root>/current` naming the active version) and relaunches through `current`.
class InstallFolderUpdater final : public platform::Updater {
  public:
    // `executable` is the running program, resolved (the platform tells which); `args` are its
    // arguments without the program name, given again to the relaunched one.
    InstallFolderUpdater(std::filesystem::path executable, std::vector<std::string> args);

    ErrorOr<void> check_installable() override;
    bool has_installed(std::string_view version) override;
    ErrorOr<void> install(const std::filesystem::path& package, std::string_view version) override;
    void request_relaunch() override;

    [[nodiscard]] bool relaunch_requested() const { return m_relaunch.load(); }
    // Replaces this process with the installed program; returns only when that fails.
    [[nodiscard]] Error relaunch();

  private:
    std::filesystem::path m_executable;
    std::vector<std::string> m_args;
    std::atomic<bool> m_relaunch{false};
};

}  // namespace quillet::services::update
