#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "account/oauth_client.h"
#include "core/error.h"
#include "core/json.h"

namespace quillet::account {

inline constexpr std::chrono::milliseconds EXCHANGE_TIMEOUT = std::chrono::seconds(20);

// What the browser brought back, with what proves it is ours.
struct CodeExchange {
    OAuthClient client;
    std::string code;
    std::string redirect;
    std::string code_verifier;
    std::string server_url;
};

// Trades the code for an ID token at the token endpoint, then the ID token for a session
// token at the server's "/auth/google"; one client serves both. Blocking. Each step's
// outcome is logged; nothing is stored.
[[nodiscard]] ErrorOr<std::string> exchange_code_for_session(
    const CodeExchange& exchange, std::chrono::milliseconds timeout = EXCHANGE_TIMEOUT);

// A reply body as compact JSON for messages and the log, with the values of token-like
// members masked: a server that sends a token in a shape we refuse must not see it logged.
[[nodiscard]] std::string body_for_message(const json::Json& body);

}  // namespace quillet::account
