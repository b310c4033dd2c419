#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace quillet::localserver {

// The one local user everybody signs in as.
struct LocalUser {
    std::string email = "local-user@quillet.localhost";
    std::string sub = "local-user-0001";
};

// A sign-in the local page has shown and not yet approved.
struct AuthorizationRequest {
    std::string client_id;
    std::string redirect_uri;
    std::string state;
    std::string code_challenge;  // S256; empty when the client sent none
};

// Codes, ID tokens and session tokens issued by the stand-in, each usable as a real one
// would be: a code once, with its verifier; a session token until it is revoked.
class Accounts {
  public:
    // Remembers a request and returns the id the approval must carry.
    std::string open_request(AuthorizationRequest request);
    // The request behind an approval, taken out; nothing for an unknown id.
    std::optional<AuthorizationRequest> take_request(const std::string& request_id);

    std::string issue_code(const AuthorizationRequest& request);
    // The ID token for a code, or nothing when the code is unknown or used, or the client,
    // the redirect address or the verifier do not match the request.
    std::optional<std::string> redeem_code(const std::string& code, const std::string& client_id,
                                           const std::string& redirect_uri,
                                           const std::string& code_verifier);

    std::optional<std::string> open_session(const std::string& id_token);
    [[nodiscard]] bool is_session(const std::string& token) const;
    bool revoke(const std::string& token);

    [[nodiscard]] const LocalUser& user() const { return m_user; }

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, AuthorizationRequest> m_requests;
    std::unordered_map<std::string, AuthorizationRequest> m_codes;
    std::set<std::string> m_id_tokens;
    std::set<std::string> m_sessions;
    LocalUser m_user;
};

// 32 random bytes as lower-case hex.
[[nodiscard]] std::string random_token(const char* prefix);
// base64url(SHA-256(verifier)) without padding.
[[nodiscard]] std::string s256(const std::string& verifier);

}  // namespace quillet::localserver
