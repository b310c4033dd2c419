#pragma once

#include <filesystem>
#include <optional>

namespace quillet::user_folders {

// $HOME when set and not empty, else the user database's home folder.
[[nodiscard]] std::optional<std::filesystem::path> home_folder();

// Root of the per-user settings folders: $XDG_CONFIG_HOME when set and absolute, else
// home/.config, else "." when there is no home folder.
[[nodiscard]] std::filesystem::path config_base();

// The application's log folder: ($XDG_STATE_HOME when set and absolute, else
// home/.local/state)/quillet; nothing when neither can be determined.
[[nodiscard]] std::optional<std::filesystem::path> log_folder();

}  // namespace quillet::user_folders
