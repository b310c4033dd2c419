#include "services/base64.h"

#include <sodium.h>

namespace quillet::services {

ErrorOr<std::string> decode_base64(std::string_view text) {
    if (text.empty())
        return std::string();
    // Room for every group of four characters; padding only makes the result shorter.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    const int result =
        sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
    const auto stopped_at = static_cast<std::size_t>(end - text.data());
    const auto bad_character = [&] {
        return Error("잘못된 문자 (위치 " + std::to_string(stopped_at) + ")");
    };
    // Decoding stops at the padding too; only what is wrong after it is a bad character.
    if (stopped_at < text.size() && text[stopped_at] != '=')
        return bad_character();
    if (result != 0)
        return Error("길이나 패딩이 맞지 않음");
    if (stopped_at < text.size())
        return bad_character();
    bytes.resize(length);
    return bytes;
}

}  // namespace quillet::services
