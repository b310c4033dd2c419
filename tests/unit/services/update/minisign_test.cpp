// Minisign keys and signatures made here with libsodium, in the file formats the tool writes.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/update/minisign.h"

namespace quillet::services::update {
namespace {

// Encodes with the standard alphabet and padding. The length libsodium reports includes a
// terminating NUL, so 3 bytes need a buffer of 5 and the string is then cut to 4.
std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// A key pair with an 8-byte id made of one repeated byte. The id is chosen by the test and not
// derived from the key, so two different keys can share an id.
struct SigningKey {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

    explicit SigningKey(unsigned char id_byte) {
        // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so
        // later signers pass too. It has to come before the key pair is made. A fatal assertion
        // cannot be used in a constructor.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key.data(), secret_key.data());
        id.fill(id_byte);
    }

    // The encoded line holds the algorithm letters, the id and the key: 2 + 8 + 32 = 42 bytes, or
    // 56 Base64 letters.
    [[nodiscard]] std::string public_key_file() const {
        std::string bytes = "Ed";
        bytes.append(reinterpret_cast<const char*>(id.data()), id.size());
        bytes.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
        return "untrusted comment: minisign public key\n" + base64(bytes) + "\n";
    }

    // Returns the raw 64 signature bytes. Their length is fixed, so libsodium is not asked to
    // report it.
    [[nodiscard]] std::string detached(std::string_view message) const {
        std::string signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), secret_key.data());
        return signature;
    }

    // A .minisig file; `prehashed` signs the BLAKE2b-512 hash as the tool does by default.
    [[nodiscard]] std::string sign(std::string_view content, bool prehashed = true,
                                   std::string trusted = "timestamp:1765000000\tfile:quillet.tar.gz") const {
        std::string message(content);
        if (prehashed) {
            // The hash replaces the content as the signed message. It is 64 bytes long and made
            // without a key.
            message.assign(crypto_generichash_BYTES_MAX, '\0');
            crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                               reinterpret_cast<const unsigned char*>(content.data()), content.size(), nullptr, 0);
        }
        const std::string signature = detached(message);
        // The letters tell the verifier whether to hash the file first. With the id and signature
        // the line holds 2 + 8 + 64 = 74 bytes.
        std::string line = prehashed ? "ED" : "Ed";
        line.append(reinterpret_cast<const char*>(id.data()), id.size());
        line += signature;
        // The second signature covers the first one followed by the trusted comment, which ties
        // the comment to this package. The algorithm letters and the id are not part of it.
        const std::string global = detached(signature + trusted);
        return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " +
               trusted + "\n" + base64(global) + "\n";
    }
};

// Gives a test a package file on disk with known content, since verify_file reads from a path.
class MinisignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side from sharing a file.
        m_file = std::filesystem::temp_directory_path() / ("minisign-test-" + std::to_string(::getpid()));
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test reads it.
        std::ofstream(m_file, std::ios::binary) << m_content;
    }
    void TearDown() override { std::filesystem::remove(m_file); }

    // At 200013 bytes, a reader that takes blocks of 64 KiB, for example, needs several of them
    // and a shorter last one.
    const std::string m_content = std::string(200000, 'q') + "package bytes";
    std::filesystem::path m_file;
};

TEST_F(MinisignTest, AcceptsSignaturesByTheKeyOverTheFile) {
    const SigningKey signer(7);
    // The configuration holds the key file as Base64 (152 characters for the tool's files).
    const auto key = parse_public_key_base64(base64(signer.public_key_file()));
    ASSERT_TRUE(key.has_value()) << key.error().to_string();
    for (bool prehashed : {true, false}) {
        const std::string text = signer.sign(m_content, prehashed);
        // parse_signature takes both the plain .minisig text and the same text wrapped once more
        // in Base64.
        for (const std::string& given : {text, base64(text)}) {
            const auto signature = parse_signature(given);
            ASSERT_TRUE(signature.has_value()) << signature.error().to_string();
            EXPECT_EQ(signature->prehashed, prehashed);
            const auto verified = verify_file(key.value(), signature.value(), m_file);
            EXPECT_TRUE(verified.has_value()) << verified.error().to_string();
        }
    }
}

// The expected messages show the order of the checks: the key id first, then the signature over
// the package, then the one over the trusted comment. Bytes of 9 and 7 appear in the message as
// hexadecimal 09 and 07, eight times over.
TEST_F(MinisignTest, RefusesEveryForgery) {
    const SigningKey signer(7);
    const SigningKey stranger(9);
    const SigningKey impostor(7);  // same key id, other key
    const auto key = parse_public_key(signer.public_key_file()).value();

    std::string edited_comment = signer.sign(m_content);
    // Both strings have 12 characters, so a single letter changes and the file keeps its form.
    edited_comment.replace(edited_comment.find("file:quillet"), 12, "file:quillex");

    struct Case {
        std::string name;
        std::string signature;
        std::string error;
    };
    const Case cases[] = {
        {"other key", stranger.sign(m_content), "다른 키로 서명된 패키지예요 (서명 키 0909090909090909, 신뢰하는 키 0707070707070707)"},
        {"same id, other key", impostor.sign(m_content), "서명이 패키지와 맞지 않아요"},
        {"other bytes", signer.sign(m_content + "!"), "서명이 패키지와 맞지 않아요"},
        {"other bytes, not prehashed", signer.sign("other", false), "서명이 패키지와 맞지 않아요"},
        {"trusted comment edited", edited_comment, "서명의 신뢰 주석이 바뀌었어요"},
    };
    for (const Case& c : cases) {
        const auto signature = parse_signature(c.signature);
        // The forgeries are well formed and must parse, so that the refusal comes from
        // verify_file.
        ASSERT_TRUE(signature.has_value()) << c.name;
        const auto verified = verify_file(key, signature.value(), m_file);
        ASSERT_TRUE(verified.is_error()) << c.name;
        EXPECT_EQ(verified.error().to_string(), c.error) << c.name;
    }
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
    const SigningKey signer(1);
    const std::string good = signer.sign("x");
    // rfind is needed because "untrusted comment" on the opening line contains the same words;
    // find would cut there. The four-letter Base64 lines hold at most 3 bytes, far short of the 74
    // a signature line needs.
    for (const std::string& text : {std::string(), std::string("untrusted comment: x\n"), std::string("not base64 at all!"),
                                    good.substr(0, good.rfind("trusted comment")),  // three lines
                                    std::string("untrusted comment: x\nRWQ=\ntrusted comment: t\nAAAA\n"),
                                    base64("untrusted comment: x\n")})
        EXPECT_TRUE(parse_signature(text).is_error()) << text;

    // A missing key has a message of its own, apart from those for a malformed one.
    EXPECT_EQ(parse_public_key_base64("").error().to_string(), "업데이트 서명 키가 설정되지 않았어요");
    EXPECT_TRUE(parse_public_key_base64("%%%").is_error());
    EXPECT_TRUE(parse_public_key("RWQAAAA=\n").is_error());                           // no comment line
    EXPECT_TRUE(parse_public_key("untrusted comment: k\n" + base64("Ed123") + "\n").is_error());  // short
    std::string other_algorithm = signer.public_key_file();
    // Three Base64 letters carry 18 bits, enough to overwrite both algorithm letters. The length
    // stays right, so the key is not refused for being short.
    EXPECT_TRUE(parse_public_key(other_algorithm.replace(other_algorithm.find('\n') + 1, 3, "AAA")).is_error());
}

}  // namespace
}  // namespace quillet::services::update
