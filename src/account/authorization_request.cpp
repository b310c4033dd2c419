/*
 * Builds the strings of an OAuth sign-in with PKCE: the loopback redirect, the address opened in
 * the browser and the body that trades the code for tokens. The same redirect string must go into
 * both requests, since the server compares them.
 */
#include "account/authorization_request.h"

#include "account/percent_encoding.h"

namespace quillet::account {

std::string redirect_address(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

// Carries just the challenge; the verifier behind it first appears in the exchange body. The "?"
// is appended unconditionally, so `auth_url` must not contain a query.
std::string authorization_address(const OAuthClient& client, std::string_view redirect,
                                  const SignInSecrets& secrets) {
    return client.auth_url + "?client_id=" + percent_encode(client.client_id) +
           "&redirect_uri=" + percent_encode(redirect) +
           "&response_type=code&scope=" + percent_encode(GOOGLE_SCOPE) +
           "&prompt=select_account&state=" + percent_encode(secrets.state) +
           "&code_challenge=" + percent_encode(secrets.code_challenge) +
           "&code_challenge_method=S256";
}

std::string code_exchange_body(std::string_view code, const OAuthClient& client,
                               std::string_view redirect, std::string_view code_verifier) {
    return "code=" + percent_encode(code) + "&client_id=" + percent_encode(client.client_id) +
           "&client_secret=" + percent_encode(client.client_secret) +
           "&redirect_uri=" + percent_encode(redirect) +
           "&grant_type=authorization_code&code_verifier=" + percent_encode(code_verifier);
}

}  // namespace quillet::account
