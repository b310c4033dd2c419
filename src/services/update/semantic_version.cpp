/*
 * Turns version text into numbers and identifiers, writes it back, and orders two versions.
 * Parsing cuts from the right: build first, then pre-release, then the three core numbers, and a
 * malformed part gives nothing rather than a half-filled version. Comparison relies on the parser
 * having refused leading zeros, so a version filled in by hand must keep to that too.
 */
#include "services/update/semantic_version.h"

#include <algorithm>

namespace quillet::services::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_character(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// A number without leading zeros that fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    // Nineteen digits are at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615, so the sum below cannot overflow. Every 20-digit number is refused,
    // even one that would fit.
    if (!is_numeric(text) || (text.size() > 1 && text.front() == '0') || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// Empty parts are kept, so callers can refuse them: "1..2" gives "1", "" and "2", and empty text
// gives one empty part. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

int compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros the longer number is the larger, so "9" ranks below "10" with no
        // conversion and no limit on length. At equal length, text order is number order.
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    // Numeric identifiers rank below alphanumeric ones.
    if (a_numeric != b_numeric)
        return a_numeric ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

}  // namespace

std::string SemanticVersion::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < prerelease.size(); ++i)
        text += (i == 0 ? "-" : ".") + prerelease[i];
    if (!build.empty())
        text += "+" + build;
    return text;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    if (text.starts_with('v') || text.starts_with('V'))
        text.remove_prefix(1);
    SemanticVersion version;
    // The build goes first because it may itself hold a dash: in "1.0.0+a-b" the dash must not
    // start a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const std::string_view build = text.substr(plus + 1);
        for (std::string_view part : split_dots(build)) {
            if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_character))
                return std::nullopt;
        }
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to the identifiers, as in "1.0.0-rc-1".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split_dots(text.substr(dash + 1))) {
            if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_character))
                return std::nullopt;
            // Only pre-release numbers are held to this; a build part such as "007" is accepted.
            if (is_numeric(part) && part.size() > 1 && part.front() == '0')
                return std::nullopt;
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (core.size() != 3)
        return std::nullopt;
    const auto major = parse_number(core[0]);
    const auto minor = parse_number(core[1]);
    const auto patch = parse_number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    // A release ranks above its own pre-releases.
    if (a.prerelease.empty() || b.prerelease.empty()) {
        if (a.prerelease.empty() == b.prerelease.empty())
            return 0;
        return a.prerelease.empty() ? 1 : -1;
    }
    // When the shared identifiers are equal, the longer list is newer: "1.0.0-rc" ranks below
    // "1.0.0-rc.1".
    const std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (const int order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0)
            return order;
    }
    if (a.prerelease.size() == b.prerelease.size())
        return 0;
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace quillet::services::update
