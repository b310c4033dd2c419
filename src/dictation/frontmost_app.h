#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "platform/workspace.h"

// The frontmost application as the indicator shows it: name, identifier and icon as a
// data address the page can put in an <img>.
namespace quillet::dictation {

struct FrontApp {
    std::string name;
    std::string bundle_id;            // empty when the application has none
    std::optional<std::string> icon;  // "data:image/png;base64,…"

    friend bool operator==(const FrontApp&, const FrontApp&) = default;
};

// The last application whose icon was encoded, and the outcome (also "no icon").
struct IconCacheEntry {
    std::string bundle_id;
    std::optional<std::string> icon;
};

// "data:image/png;base64," followed by the bytes in standard Base64 with padding; nothing
// for no bytes.
[[nodiscard]] std::optional<std::string> png_data_address(std::string_view png);

// Main thread only (the workspace is). The icon is encoded only when the identifier
// differs from the cached one, so an application staying in front costs no encoding.
[[nodiscard]] std::optional<FrontApp> frontmost_app(platform::Workspace& workspace,
                                                    Guarded<std::optional<IconCacheEntry>>& cache);

}  // namespace quillet::dictation
