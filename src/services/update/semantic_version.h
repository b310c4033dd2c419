#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::services::update {

// A release number as "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]"; a leading "v" is accepted.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
    std::string build;                    // ignored by comparisons

    [[nodiscard]] std::string to_string() const;
};

[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: negative when `a` is older than `b`, zero when equal (build ignored), positive when newer.
[[nodiscard]] int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace quillet::services::update
