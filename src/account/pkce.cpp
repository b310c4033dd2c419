/*
 * Draws the state and the verifier from OpenSSL's random generator and derives the challenge from
 * the verifier, all as unpadded base64url text.
 */
#include "account/pkce.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

namespace quillet::account {

namespace {

std::string base64url(const unsigned char* bytes, std::size_t size) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    // Bits gather in the buffer and leave six at a time; the mask drops those already written. 32
    // bytes are 256 bits: 42 characters and 4 bits over, which are filled with two zero bits to
    // make the 43rd.
    for (std::size_t i = 0; i < size; ++i) {
        buffer = (buffer << 8) | bytes[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += ALPHABET[(buffer >> bits) & 0x3F];
        }
    }
    if (bits > 0)
        out += ALPHABET[(buffer << (6 - bits)) & 0x3F];
    return out;
}

ErrorOr<std::string> random_text() {
    std::array<unsigned char, 32> bytes{};
    // On any result but 1 the array may still hold its initial zeros, so it must not become a
    // secret.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        const unsigned long code = ERR_get_error();
        char reason[256] = "unknown error";
        if (code != 0)
            ERR_error_string_n(code, reason, sizeof reason);
        return Error("RAND_bytes", reason);
    }
    return base64url(bytes.data(), bytes.size());
}

}  // namespace

std::string pkce_challenge(std::string_view code_verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size(),
           digest.data());
    return base64url(digest.data(), digest.size());
}

ErrorOr<SignInSecrets> make_sign_in_secrets() {
    SignInSecrets secrets;
    secrets.state = TRY(random_text());
    // Drawn separately because the state travels through the browser's address and must reveal
    // nothing about the verifier.
    secrets.code_verifier = TRY(random_text());
    secrets.code_challenge = pkce_challenge(secrets.code_verifier);
    return secrets;
}

}  // namespace quillet::account
