#include <gtest/gtest.h>

#include <string>

#include "services/base64.h"

namespace quillet::services {
namespace {

TEST(DecodeBase64, StandardAlphabetWithPadding) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        // "+" and "/" are the standard alphabet's last two letters.
        {"+/8=", "\xfb\xff"},
        {"7ZWc6riA", "한글"},
        {"JVBERi0xLjQK", "%PDF-1.4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64(c.text);
        ASSERT_FALSE(decoded.is_error()) << decoded.error().to_string();
        EXPECT_EQ(decoded.value(), c.bytes);
    }
}

TEST(DecodeBase64, SaysWhereTheTextStopsBeingBase64) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"QU JD", "잘못된 문자 (위치 2)"},
        {"QUJD\n", "잘못된 문자 (위치 4)"},
        // The URL-safe letters are not the standard alphabet.
        {"-_8=", "잘못된 문자 (위치 0)"},
        {"data:application/pdf;base64,JVBE", "잘못된 문자 (위치 4)"},
        // Nothing may follow the padding.
        {"QQ==QQ==", "잘못된 문자 (위치 4)"},
        {"QQ=x", "잘못된 문자 (위치 3)"},
        {"QQ===", "잘못된 문자 (위치 4)"},
        {"=QQ=", "잘못된 문자 (위치 0)"},
        // Padding missing, short or misplaced; a lone letter; bits left over.
        {"QQ", "길이나 패딩이 맞지 않음"},
        {"QQ=", "길이나 패딩이 맞지 않음"},
        {"Q", "길이나 패딩이 맞지 않음"},
        {"Q===", "길이나 패딩이 맞지 않음"},
        {"QR==", "길이나 패딩이 맞지 않음"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64(c.text);
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error().message(), c.error);
    }
}

}  // namespace
}  // namespace quillet::services
