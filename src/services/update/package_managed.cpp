/*
 * Tells whether a program was installed as a package, by a marker file under its own prefix, and
 * answers both install steps of such a copy with one fixed error.
 */
#include "services/update/package_managed.h"

#include <system_error>

namespace quillet::services::update {

namespace {

Error use_the_package_manager() {
    return Error("시스템의 패키지 관리자로 업데이트해 주세요");
}

}  // namespace

bool is_package_managed(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    if (folder.filename() != "bin")
        return false;
    // With the error code, a missing or unreadable marker gives false instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(
        folder.parent_path() / "lib" / "quillet" / PACKAGE_MANAGED_MARKER, error);
}

ErrorOr<void> PackageManagedUpdater::check_installable() {
    return use_the_package_manager();
}

ErrorOr<void> PackageManagedUpdater::install(const std::filesystem::path&, std::string_view) {
    return use_the_package_manager();
}

}  // namespace quillet::services::update
