/*
 * Describes the application in front, with its icon as Base64 text. The identifier is looked up in
 * a one-entry cache first; on a miss the icon is fetched, encoded and stored there, replacing the
 * previous application's.
 */
#include "dictation/frontmost_app.h"

#include <openssl/evp.h>

namespace quillet::dictation {

std::optional<std::string> png_data_address(std::string_view png) {
    if (png.empty())
        return std::nullopt;
    constexpr std::string_view prefix = "data:image/png;base64,";
    std::string address(prefix);
    // EVP_EncodeBlock writes 4 characters per 3 bytes (padded) plus a terminating NUL.
    address.resize(prefix.size() + 4 * ((png.size() + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(address.data() + prefix.size()),
        reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()));
    // The returned length leaves out the NUL, so this cuts it off: 4 PNG bytes reserve 9
    // characters after the prefix and keep 8.
    address.resize(prefix.size() + static_cast<std::size_t>(written));
    return address;
}

std::optional<FrontApp> frontmost_app(platform::Workspace& workspace,
                                      Guarded<std::optional<IconCacheEntry>>& cache) {
    auto application = workspace.frontmost_application();
    if (!application)
        return std::nullopt;

    FrontApp front{.name = application->name, .bundle_id = application->identifier};
    // The outer optional tells hit from miss, the inner one is the icon. A hit with an empty inner
    // value means "known to have no icon" and avoids another fetch.
    auto cached = cache.with([&](const std::optional<IconCacheEntry>& entry)
                                 -> std::optional<std::optional<std::string>> {
        if (entry && entry->bundle_id == front.bundle_id)
            return entry->icon;
        return std::nullopt;
    });
    if (cached) {
        front.icon = std::move(*cached);
        return front;
    }

    auto png = workspace.icon_png(*application);
    front.icon = png ? png_data_address(*png) : std::nullopt;
    cache.set(IconCacheEntry{.bundle_id = front.bundle_id, .icon = front.icon});
    return front;
}

}  // namespace quillet::dictation
