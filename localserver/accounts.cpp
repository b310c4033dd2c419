/*
 * Holds the local server's sign-in state in memory and moves it forward in steps: a stored request
 * is taken by its id, a code is issued for it, the code is redeemed for an ID token, and that
 * token is traded for a session. Request ids, codes and ID tokens each work once, because looking
 * one up also removes it, while a session lasts until it is revoked. One mutex guards all four
 * containers.
 */
#include "accounts.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>

namespace quillet::localserver {

// Appends 64 hex digits to the prefix, high half of each byte first, so 0xA7 becomes "a7". Throws
// when the generator fails, so no token is built from the zeroed array.
std::string random_token(const char* prefix) {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("RAND_bytes failed");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token = prefix;
    for (unsigned char byte : bytes) {
        token += HEX[byte >> 4];
        token += HEX[byte & 15];
    }
    return token;
}

// The PKCE S256 transform: SHA-256 in URL-safe Base64 without padding. The 32-byte digest encodes
// to 44 characters ending in one '=', so the result has 43.
std::string s256(const std::string& verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    // EVP_EncodeBlock also writes a closing NUL, so the digest needs 45 bytes here.
    std::array<unsigned char, 64> encoded{};
    const int length =
        EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
    std::string text(reinterpret_cast<const char*>(encoded.data()),
                     static_cast<std::size_t>(length));
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

std::string Accounts::open_request(AuthorizationRequest request) {
    std::string id = random_token("req-");
    std::lock_guard lock(m_mutex);
    // A page reloaded many times must not grow this without bound.
    if (m_requests.size() >= 1000)
        m_requests.clear();
    m_requests.emplace(id, std::move(request));
    return id;
}

// Lookup and erase share one lock, so two calls with the same id can't both get the request.
std::optional<AuthorizationRequest> Accounts::take_request(const std::string& request_id) {
    std::lock_guard lock(m_mutex);
    auto found = m_requests.find(request_id);
    if (found == m_requests.end())
        return std::nullopt;
    AuthorizationRequest request = std::move(found->second);
    m_requests.erase(found);
    return request;
}

std::string Accounts::issue_code(const AuthorizationRequest& request) {
    std::string code = random_token("4/local-");
    std::lock_guard lock(m_mutex);
    // At the limit every outstanding code goes, not just the oldest; redeeming one of them then
    // gives nullopt.
    if (m_codes.size() >= 1000)
        m_codes.clear();
    m_codes.emplace(code, request);
    return code;
}

std::optional<std::string> Accounts::redeem_code(const std::string& code,
                                                 const std::string& client_id,
                                                 const std::string& redirect_uri,
                                                 const std::string& code_verifier) {
    std::lock_guard lock(m_mutex);
    auto found = m_codes.find(code);
    if (found == m_codes.end())
        return std::nullopt;
    // Copied, since the erase below would leave a reference dangling.
    const AuthorizationRequest request = found->second;
    m_codes.erase(found);  // a code is good once, even when the rest is wrong
    if (request.client_id != client_id || request.redirect_uri != redirect_uri)
        return std::nullopt;
    if (!request.code_challenge.empty() && s256(code_verifier) != request.code_challenge)
        return std::nullopt;
    std::string id_token = random_token("local-id-");
    m_id_tokens.insert(id_token);
    return id_token;
}

std::optional<std::string> Accounts::open_session(const std::string& id_token) {
    std::lock_guard lock(m_mutex);
    // The erase is both test and use: zero means the token is unknown or already spent.
    if (m_id_tokens.erase(id_token) == 0)
        return std::nullopt;
    std::string session = random_token("local-session-");
    m_sessions.insert(session);
    return session;
}

bool Accounts::is_session(const std::string& token) const {
    std::lock_guard lock(m_mutex);
    return m_sessions.contains(token);
}

bool Accounts::revoke(const std::string& token) {
    std::lock_guard lock(m_mutex);
    // False when no such session exists, as on a second call with the same token.
    return m_sessions.erase(token) > 0;
}

}  // namespace quillet::localserver
