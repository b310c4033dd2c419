#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded_files.h"
#include "core/error.h"

typedef struct _WebKitWebContext WebKitWebContext;

// The pages are served from memory under their own URI scheme, "quillet://app/<path>", which
// maps to the embedded file "ui/<path>"; the query and fragment play no part in the lookup.
namespace quillet::platform::linux_desktop {

inline constexpr std::string_view APP_SCHEME = "quillet";
inline constexpr std::string_view APP_HOST = "app";

// "index.html?overlay=1" -> "quillet://app/index.html?overlay=1".
[[nodiscard]] std::string app_page_address(std::string_view page);

// True when the address belongs to the app's own scheme (schemes compare case-insensitively).
[[nodiscard]] bool is_app_address(std::string_view uri);

// The scheme of an address, lower-cased; empty when it has none.
[[nodiscard]] std::string uri_scheme(std::string_view uri);

// Content type sent with an embedded file, chosen by the file name's extension.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

class AppFiles {
public:
    // The files (and the bytes they point at) must outlive every user of this table.
    explicit AppFiles(std::span<const EmbeddedFile> files) : m_files(files.begin(), files.end()) {}

    // The embedded file an app address names, or an error naming the address.
    [[nodiscard]] ErrorOr<EmbeddedFile> find(std::string_view uri) const;

private:
    std::vector<EmbeddedFile> m_files;
};

// Serves `files` to every view of `context` and marks the scheme secure (local storage and other
// secure-context features work) and CORS-enabled.
void register_app_scheme(WebKitWebContext* context, std::shared_ptr<const AppFiles> files);

}  // namespace quillet::platform::linux_desktop
