#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/error.h"

namespace quillet::services::update {

struct UnpackLimits {
    std::size_t max_entries = 4096;
    std::uint64_t max_entry_bytes = 512ull << 20;
    std::uint64_t max_total_bytes = 1ull << 30;
};

// Unpacks a gzip-compressed tar archive into `destination`, an existing empty folder.
//
// Accepts folders, regular files, symlinks whose target stays inside the folder (relative,
// leading ".." only, never climbing above the folder) and hard links to other entries.
// Set-uid, set-gid and sticky bits are stripped; other permission bits are kept. A "." entry
// for the folder itself is skipped so the folder keeps its own mode.
//
// Errors (outermost text; the technical cause is the error's cause):
//   "업데이트 패키지를 열 수 없어요: {archive}"              cannot open, or not tar.gz
//   "업데이트 패키지를 읽을 수 없어요"                        damaged archive
//   "업데이트 패키지를 풀 폴더가 없어요: {destination}"
//   "업데이트 패키지에 허용되지 않는 경로가 있어요: {path}"   absolute, "..", empty
//   "업데이트 패키지에 폴더 밖을 가리키는 링크가 있어요: {path} -> {target}"
//   "업데이트 패키지에 허용되지 않는 종류의 파일이 있어요: {path}"  device, FIFO, socket
//   "업데이트 패키지의 파일이 너무 많아요"                    over max_entries
//   "업데이트 패키지의 파일이 너무 커요: {path}"              declared size over max_entry_bytes
//   "업데이트 패키지를 풀면 너무 커요"                        declared sizes over max_total_bytes
//   "업데이트 파일을 쓰지 못했어요: {path}"                   write failure (disk full, EFBIG, …)
// Limits are checked from each entry's header before anything of it is written.
//
// Entries are written under the destination's real path. On an error the caller removes
// `destination`; nothing is ever written outside it.
[[nodiscard]] ErrorOr<void> unpack_package(const std::filesystem::path& archive,
                                           const std::filesystem::path& destination,
                                           const UnpackLimits& limits = {});

}  // namespace quillet::services::update
