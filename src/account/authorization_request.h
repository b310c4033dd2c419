#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "account/oauth_client.h"
#include "account/pkce.h"

namespace quillet::account {

// "http://127.0.0.1:{port}/callback": where the browser comes back to.
[[nodiscard]] std::string redirect_address(std::uint16_t port);

// The authorisation endpoint with client_id, redirect_uri, response_type, scope and prompt,
// then state, code_challenge and code_challenge_method; values percent-encoded byte by byte.
[[nodiscard]] std::string authorization_address(const OAuthClient& client,
                                                std::string_view redirect,
                                                const SignInSecrets& secrets);

// The form body of the code exchange: code, client_id, client_secret, redirect_uri,
// grant_type, then code_verifier.
[[nodiscard]] std::string code_exchange_body(std::string_view code, const OAuthClient& client,
                                             std::string_view redirect,
                                             std::string_view code_verifier);

}  // namespace quillet::account
