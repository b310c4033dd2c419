/*
 * Settles which client id, secret and endpoint addresses a sign-in uses. For the id and secret a
 * non-blank argument wins over the environment variable, which wins over the build value; the
 * addresses take no argument and end at the Google defaults.
 */
#include "account/oauth_client.h"

#include <cstdlib>

#include "core/text.h"

// Build settings: empty unless the build was given the values.
#ifndef QUILLET_GOOGLE_CLIENT_ID
#define QUILLET_GOOGLE_CLIENT_ID ""
#endif
#ifndef QUILLET_GOOGLE_CLIENT_SECRET
#define QUILLET_GOOGLE_CLIENT_SECRET ""
#endif

namespace quillet::account {

namespace {

std::string setting(const char* environment_name, std::string_view built_in) {
    // An unset variable gives null, so the pointer is tested before its text is read. A variable
    // holding only white space counts as unset.
    const char* value = std::getenv(environment_name);
    if (value && !text::is_blank(value))
        return std::string(text::trim(value));
    return std::string(text::trim(built_in));
}

}  // namespace

OAuthClient configured_oauth_client() {
    return OAuthClient{setting("QUILLET_GOOGLE_CLIENT_ID", QUILLET_GOOGLE_CLIENT_ID),
                       setting("QUILLET_GOOGLE_CLIENT_SECRET", QUILLET_GOOGLE_CLIENT_SECRET),
                       setting("QUILLET_GOOGLE_AUTH_URL", GOOGLE_AUTH_URL),
                       setting("QUILLET_GOOGLE_TOKEN_URL", GOOGLE_TOKEN_URL)};
}

ErrorOr<OAuthClient> resolve_oauth_client(std::string_view client_id_argument,
                                          std::string_view client_secret_argument) {
    OAuthClient client = configured_oauth_client();
    if (!text::is_blank(client_id_argument))
        client.client_id = std::string(text::trim(client_id_argument));
    if (!text::is_blank(client_secret_argument))
        client.client_secret = std::string(text::trim(client_secret_argument));
    // The values were trimmed on either path, so an empty test also catches blank ones.
    if (client.client_id.empty() || client.client_secret.empty())
        return Error("Google Client ID/Secret이 설정되지 않았습니다");
    return client;
}

}  // namespace quillet::account
