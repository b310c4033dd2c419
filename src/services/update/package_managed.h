#pragma once

#include <filesystem>
#include <string_view>

#include "platform/updater.h"

namespace quillet::services::update {

// The file the Debian package installs beside the web module (`<prefix>/lib/quillet/`). A file
// the package owns, rather than a guess from where the program lies: a build installed by hand
// under /usr or /opt is not the package manager's to update.
inline constexpr std::string_view PACKAGE_MANAGED_MARKER = "package-managed";

// Whether the program at `executable` (resolved, as /proc/self/exe gives it) was installed by
// the system's package manager: it lies in `<prefix>/bin` and `<prefix>/lib/quillet` holds the
// marker file.
[[nodiscard]] bool is_package_managed(const std::filesystem::path& executable);

// The updater of a copy the package manager owns: it announces newer versions but never
// replaces a file; the user updates through the package manager.
class PackageManagedUpdater final : public platform::Updater {
  public:
    // "시스템의 패키지 관리자로 업데이트해 주세요"
    ErrorOr<void> check_installable() override;
    bool has_installed(std::string_view) override { return false; }
    ErrorOr<void> install(const std::filesystem::path& package, std::string_view version) override;
    void request_relaunch() override {}
    [[nodiscard]] bool package_managed() const override { return true; }
};

}  // namespace quillet::services::update
