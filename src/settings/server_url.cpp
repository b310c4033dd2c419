#include "settings/server_url.h"

#include "core/app_identity.h"
#include "core/text.h"

namespace quillet::settings {

std::string normalize_server_url(std::string_view url) {
    const std::string_view trimmed = text::trim(url);
    // Plain substring matches: a retired host anywhere in the text means the old service.
    if (trimmed.empty() ||
        trimmed.find(identity::RETIRED_SERVER_DOMAIN) != std::string_view::npos ||
        trimmed.find(identity::RETIRED_SERVER_DOMAIN_SUFFIX) != std::string_view::npos)
        return std::string(identity::DEFAULT_SERVER_URL);
    return std::string(trimmed);
}

}  // namespace quillet::settings
