/*
 * Reads minisign public keys and signatures and checks a file against them with libsodium. The
 * parsers undo the Base64, check lengths and algorithm marks and copy the bytes into fixed-size
 * fields, which lets verify_file rely on their layout. verify_file compares key ids, then checks
 * one signature over the file or its hash and a second over the first signature plus its comment;
 * both must match.
 */
#include "services/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/text.h"
#include "services/base64.h"

namespace quillet::services::update {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// The whole file is held in memory only for the rare signatures made without prehashing.
constexpr std::uintmax_t LARGEST_UNHASHED_FILE = 1ull << 30;

// The lines are views into the given text, which must outlive them. A final newline adds no empty
// line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

ErrorOr<std::string> decode(std::string_view base64, std::string_view what) {
    auto bytes = decode_base64(text::trim(base64));
    if (bytes.is_error())
        return Error(std::string(what) + ": Base64 형식이 아니에요", bytes.release_error());
    return bytes.release_value();
}

bool sodium_ready() {
    // The static runs sodium_init once, even with several threads calling. It returns 1 when the
    // library was already initialised, so only a negative result is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text;
    // Printed from the last byte to the first, as a little-endian number: bytes 01 02 03 04 05 06
    // 07 08 become "0807060504030201".
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        text += HEX[*it >> 4];
        text += HEX[*it & 0xF];
    }
    return text;
}

ErrorOr<MinisignPublicKey> parse_public_key(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return Error("공개 키 형식이 아니에요 (주석 줄과 키 줄이 필요해요)");
    const std::string bytes = TRY(decode(lines[1], "공개 키"));
    // 42 bytes are a 2-byte algorithm mark, an 8-byte key id and a 32-byte key. The exact length
    // is what keeps the copies below within bounds.
    if (bytes.size() != 42 || bytes.compare(0, 2, "Ed") != 0)
        return Error("공개 키 형식이 아니에요 (Ed25519 키가 아님)");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(key.key.data(), bytes.data() + 10, 32);
    return key;
}

ErrorOr<MinisignPublicKey> parse_public_key_base64(std::string_view base64_text) {
    if (text::trim(base64_text).empty())
        return Error("업데이트 서명 키가 설정되지 않았어요");
    // The setting is Base64 around the whole key file, so the key line inside it is decoded a
    // second time by parse_public_key.
    const std::string file_text = TRY(decode(base64_text, "공개 키 설정"));
    return parse_public_key(file_text);
}

ErrorOr<MinisignSignature> parse_signature(std::string_view text) {
    // Declared outside the block because text points into it for the rest of the function when the
    // signature arrived wrapped in Base64.
    std::string decoded;
    if (!text::trim_start(text).starts_with(UNTRUSTED_PREFIX)) {
        decoded = TRY(decode(text, "서명"));
        text = decoded;
    }
    const auto lines = lines_of(text::trim_start(text));
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return Error("서명 형식이 아니에요 (네 줄이 필요해요)");

    const std::string bytes = TRY(decode(lines[1], "서명"));
    // 74 bytes are the 2-byte mark, the 8-byte key id and a 64-byte signature. The marks differ
    // only in the case of the second letter: "ED" signs the file's hash, "Ed" the file itself.
    if (bytes.size() != 74)
        return Error("서명 형식이 아니에요 (길이 " + std::to_string(bytes.size()) + "바이트)");
    MinisignSignature signature;
    if (bytes.compare(0, 2, "ED") == 0)
        signature.prehashed = true;
    else if (bytes.compare(0, 2, "Ed") == 0)
        signature.prehashed = false;
    else
        return Error("서명 형식이 아니에요 (알 수 없는 알고리즘)");
    std::memcpy(signature.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(signature.signature.data(), bytes.data() + 10, 64);

    // Kept without trimming, since verify_file feeds these exact bytes to the second signature
    // check and one lost space would make it fail.
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    const std::string global = TRY(decode(lines[3], "서명"));
    if (global.size() != 64)
        return Error("서명 형식이 아니에요 (전체 서명 길이 " + std::to_string(global.size()) + "바이트)");
    std::memcpy(signature.global_signature.data(), global.data(), 64);
    return signature;
}

ErrorOr<void> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                          const std::filesystem::path& file) {
    if (!sodium_ready())
        return Error("서명 확인 준비 실패 (libsodium)");
    if (signature.key_id != key.key_id)
        return Error("다른 키로 서명된 패키지예요 (서명 키 " + key_id_text(signature.key_id) + ", 신뢰하는 키 " +
                     key_id_text(key.key_id) + ")");

    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Error("패키지를 읽을 수 없어요: " + file.string());
    std::vector<unsigned char> message;
    if (signature.prehashed) {
        // Unkeyed BLAKE2b with a 64-byte result, fed in 64 KiB pieces so that memory use does not
        // grow with the package.
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<char> buffer(1 << 16);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            // The last read usually comes up short and ends the loop, but gcount still tells how
            // much arrived: 100000 bytes are hashed as 65536 and then 34464.
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                      static_cast<unsigned long long>(in.gcount()));
        }
        // Reaching the end also sets the stream's fail bit, so only bad() points to a real read
        // error.
        if (in.bad())
            return Error("패키지를 읽을 수 없어요: " + file.string());
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash_final(&state, message.data(), message.size());
    } else {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        if (error || size > LARGEST_UNHASHED_FILE)
            return Error("패키지가 너무 커서 이 형식의 서명은 확인할 수 없어요");
        message.resize(static_cast<std::size_t>(size));
        in.read(reinterpret_cast<char*>(message.data()), static_cast<std::streamsize>(message.size()));
        // Catches a file that became shorter after its size was taken.
        if (static_cast<std::uintmax_t>(in.gcount()) != size)
            return Error("패키지를 읽을 수 없어요: " + file.string());
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
        return Error("서명이 패키지와 맞지 않아요");

    // The trusted comment is signed too, so that nobody can pass the package off as another.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    // The order is fixed by the format: 64 signature bytes, then the comment. This ties the
    // comment to this one signature, so a comment from another signature does not match.
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return Error("서명의 신뢰 주석이 바뀌었어요");
    return {};
}

}  // namespace quillet::services::update
