#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

// File access for the settings store. Errors name the failing call and the path,
// e.g. "rename /home/u/.config/quillet/.config.json.x1Y2z3: Is a directory".
namespace quillet::settings::private_file {

[[nodiscard]] ErrorOr<std::string> read_all(const std::filesystem::path& path);

// Creates `folder` and its missing ancestors, each owner-only (0700).
[[nodiscard]] ErrorOr<void> create_folders(const std::filesystem::path& folder);

// Replaces the file at `path` with `contents` so that a reader, a crash or a full disk
// leaves either the old or the new file, never a partial one: an owner-only (0600)
// temporary file in the same folder is written, synced and renamed over the target,
// then the folder is synced. Missing folders are created owner-only and the file's own
// folder loses group and other access. On failure the old file is untouched and the
// temporary file is removed.
[[nodiscard]] ErrorOr<void> replace(const std::filesystem::path& path, std::string_view contents);

}  // namespace quillet::settings::private_file
