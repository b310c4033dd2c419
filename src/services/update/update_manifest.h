#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "services/update/update_config.h"

namespace quillet::services::update {

// Where this build's package of a release is, and its signature.
struct PackageLocation {
    std::string url;
    std::string signature;
};

// The members of an update manifest that the update relies on.
struct UpdateManifest {
    std::string version;  // as written, e.g. "1.2.0"
    std::string notes;    // empty when absent
    std::string pub_date;
    std::optional<PackageLocation> package;  // this build's entry, if any
};

// Reads a manifest for `target`: its "platforms" entry under the target's key, else the
// top-level "url" and "signature".
[[nodiscard]] ErrorOr<UpdateManifest> parse_manifest(std::string_view text, const UpdateTarget& target);

}  // namespace quillet::services::update
