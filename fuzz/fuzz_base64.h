#pragma once

#include <sodium.h>

#include <cstring>
#include <string>

// The Base64 text the updater configuration and the .minisig transport use, for targets that
// write what they parsed back out.
namespace quillet::fuzz {

[[nodiscard]] inline std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

}  // namespace quillet::fuzz
