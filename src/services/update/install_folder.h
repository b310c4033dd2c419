#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "services/update/package_unpack.h"

namespace quillet::services::update {

// The install layout: `<root>/<version>/bin/quillet` (with the rest of that version's files
// beside it) and `<root>/current`, a relative symlink naming the active version folder.
struct InstallFolder {
    std::filesystem::path root;          // holds the version folders and `current`
    std::string running_version_folder;  // the version folder the running program lives in
};

// Whether `name` may be a version folder: characters [0-9A-Za-z.+-] only, 1 to 64 of them,
// not starting with '.', and not "current".
[[nodiscard]] bool is_version_folder_name(std::string_view name);

// The install the program at `executable` (resolved, as /proc/self/exe gives it) belongs to:
// its folder is `bin`, whose parent is a version folder inside a root holding a `current`
// symlink. Error, cause the path and what is missing:
//   "이 실행 파일은 설치 폴더에서 실행되지 않아 스스로 업데이트할 수 없어요"
[[nodiscard]] ErrorOr<InstallFolder> find_install_folder(const std::filesystem::path& executable);

// Installs an already verified package as version `version` and makes it current.
//
// The package is unpacked into a private staging folder `<root>/.incoming-XXXXXX`, must hold an
// executable `bin/quillet`, is synced to disk, and takes the place of `<root>/<version>`; then
// `current` is switched with one rename of a new symlink. The version `current` named before
// (and the running one) is kept; other version folders are removed. Any failure before the
// switch leaves `current` and every version folder as they were and removes every temporary.
//
// Errors (besides those of unpack_package):
//   "업데이트 버전 이름이 올바르지 않아요: {version}"
//   "지금 사용 중인 버전이라 다시 설치할 수 없어요: {version}"
//   "업데이트를 준비할 폴더를 만들 수 없어요: {root}"
//   "업데이트 패키지에 실행 파일 bin/quillet이 없어요"
//   "업데이트를 설치하지 못했어요: {version}"        sync, rename or symlink failures
[[nodiscard]] ErrorOr<void> install_package(const InstallFolder& folder,
                                            const std::filesystem::path& package,
                                            std::string_view version,
                                            const UnpackLimits& limits = {});

// `<root>/current/bin/quillet`: the program a relaunch executes.
[[nodiscard]] std::filesystem::path current_program(const InstallFolder& folder);

}  // namespace quillet::services::update
