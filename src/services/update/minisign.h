#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillet::services::update {

// An Ed25519 public key in minisign's format.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// A minisign signature: over the file itself ("Ed") or over its BLAKE2b-512 hash ("ED"),
// plus the signed trusted comment.
struct MinisignSignature {
    bool prehashed = true;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an "untrusted comment:" line and the key line.
[[nodiscard]] ErrorOr<MinisignPublicKey> parse_public_key(std::string_view file_text);
// The same file text given as Base64, as the updater configuration holds it.
[[nodiscard]] ErrorOr<MinisignPublicKey> parse_public_key_base64(std::string_view base64_text);

// The text of a .minisig file, given as is or as Base64 of that text.
[[nodiscard]] ErrorOr<MinisignSignature> parse_signature(std::string_view text);

// Checks the signature over the file's bytes and over the trusted comment, with `key`.
[[nodiscard]] ErrorOr<void> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                        const std::filesystem::path& file);

// The key id as minisign prints it (16 hex digits, most significant first).
[[nodiscard]] std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace quillet::services::update
