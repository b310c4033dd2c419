#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace quillet::account {

// Google's published OAuth 2.0 endpoints for installed applications.
inline constexpr std::string_view GOOGLE_AUTH_URL = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view GOOGLE_TOKEN_URL = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view GOOGLE_SCOPE = "openid email profile";

// The application's Google client and the endpoints it talks to. The client id and secret
// are build settings (QUILLET_GOOGLE_CLIENT_ID, QUILLET_GOOGLE_CLIENT_SECRET); the
// environment variables of the same names, and QUILLET_GOOGLE_AUTH_URL and
// QUILLET_GOOGLE_TOKEN_URL (full addresses), replace them when set and not blank.
struct OAuthClient {
    std::string client_id;
    std::string client_secret;
    std::string auth_url = std::string(GOOGLE_AUTH_URL);
    std::string token_url = std::string(GOOGLE_TOKEN_URL);
};

[[nodiscard]] OAuthClient configured_oauth_client();

// The configured client with the command's arguments in place of the id and secret when
// they are not blank. Fails when either is still blank.
[[nodiscard]] ErrorOr<OAuthClient> resolve_oauth_client(std::string_view client_id_argument,
                                                        std::string_view client_secret_argument);

}  // namespace quillet::account
