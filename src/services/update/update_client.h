#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/error.h"
#include "services/update/update_config.h"
#include "services/update/update_manifest.h"

namespace quillet::services::update {

inline constexpr std::chrono::seconds MANIFEST_TIMEOUT{30};

// A release newer than the running one, with this build's package.
struct AvailableUpdate {
    std::string version;  // normalised, without a leading "v"
    std::string notes;
    PackageLocation package;
};

// Asks the manifest address. Nothing when the release is not newer than the running
// version (or the server answers 204); an error when the manifest cannot be read, its
// version is not a version, or a newer release has no package for this build.
[[nodiscard]] ErrorOr<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings,
                                                                       std::stop_token stop = {});

struct DownloadLimits {
    std::uint64_t max_bytes = 512ull << 20;
    std::chrono::seconds time_limit{1800};
    // Slower than this for the whole period ends the download.
    std::size_t low_speed_bytes_per_second = 1024;
    std::chrono::seconds low_speed_period{60};
};

// Called for every received piece with its length and the announced total, if any.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// Downloads the package into `file`, created owner-only (it must not exist).
[[nodiscard]] ErrorOr<void> download_package(const PackageLocation& package, const UpdaterSettings& settings,
                                             const std::filesystem::path& file, const DownloadLimits& limits,
                                             const ChunkCallback& on_chunk, std::stop_token stop = {});

}  // namespace quillet::services::update
