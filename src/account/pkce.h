#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace quillet::account {

// The one-time secrets of one sign-in: `state` ties the browser's redirect to this flow,
// the verifier proves to the token endpoint that the code was asked for by us.
struct SignInSecrets {
    std::string state;
    std::string code_verifier;
    std::string code_challenge;  // S256 of the verifier
};

// Fresh random secrets (32 bytes each, base64url without padding).
[[nodiscard]] ErrorOr<SignInSecrets> make_sign_in_secrets();

// base64url(SHA-256(verifier)) without padding.
[[nodiscard]] std::string pkce_challenge(std::string_view code_verifier);

}  // namespace quillet::account
