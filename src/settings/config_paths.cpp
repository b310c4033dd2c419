/*
 * Lists where the settings file may be and picks the one to read; the array order is the priority,
 * and its first entry doubles as the fallback.
 */
#include "settings/config_paths.h"

#include <sys/stat.h>

#include "core/user_folders.h"

namespace quillet::settings {

std::array<std::filesystem::path, 3> config_candidates() {
    const auto base = user_folders::config_base();
    return {
        base / "quillet" / "config.json",
        base / "quilltalk" / "config.json",
        base / "quillvox" / "config.json",
    };
}

std::filesystem::path primary_config_path() {
    return config_candidates()[0];
}

std::filesystem::path resolve_config_path() {
    const auto candidates = config_candidates();
    for (const auto& candidate : candidates) {
        struct stat metadata {};
        // A failed stat of whatever cause, a dangling symbolic link included, moves on to the next
        // candidate.
        if (::stat(candidate.c_str(), &metadata) == 0)
            return candidate;
    }
    return candidates[0];
}

}  // namespace quillet::settings
