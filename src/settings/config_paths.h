#pragma once

#include <array>
#include <filesystem>

namespace quillet::settings {

// The settings files in the order they are looked for: the current folder "quillet"
// first, then the folders of two earlier releases. Only the first is ever created.
[[nodiscard]] std::array<std::filesystem::path, 3> config_candidates();

[[nodiscard]] std::filesystem::path primary_config_path();

// The first candidate that exists, else the primary path.
[[nodiscard]] std::filesystem::path resolve_config_path();

}  // namespace quillet::settings
