/*
 * Checks the UTF-8 helpers against literal strings, with results worked out by hand. Trimming,
 * blank tests and counting must cope with invalid bytes, while strict decoding rejects malformed
 * sequences by returning an empty result. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/text.h"

namespace quillet::text {
namespace {

struct TrimCase {
    std::string_view input;
    std::string_view trimmed;
};

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    // The invalid bytes 0xFF and 0xFE stop the trimming like any visible character, so the spaces
    // next to them on the inner side survive.
    constexpr TrimCase cases[] = {
        {"", ""},
        {"  ", ""},
        {" a b ", "a b"},
        {"\t\n\r\v\fx\f", "x"},
        {"\u3000안녕\u3000", "안녕"},          // ideographic space
        {"\u00A0x\u2003\u2028", "x"},          // no-break, em space, line separator
        {"\u0085x\u202F\u205F", "x"},          // next line, narrow no-break, math space
        {"\u200Bx\u200B", "\u200Bx\u200B"},    // zero-width space is not white space
        {"\xFF x \xFE", "\xFF x \xFE"},        // invalid bytes are kept
        {"x \xFF ", "x \xFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim(c.input), c.trimmed) << "input: " << c.input;
}

TEST(Text, BlankAndCharCount) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \u3000\n"));
    EXPECT_FALSE(is_blank(" . "));
    // Three Hangul syllables, a space and two letters make 6, although the string takes 12 bytes.
    EXPECT_EQ(char_count("한국어 ok"), 6u);
    EXPECT_EQ(char_count("😀a"), 2u);
    // Each undecodable byte counts as one character.
    EXPECT_EQ(char_count("\xFF\xFE"), 2u);
}

TEST(Text, DecodeRejectsOverlongSurrogatesAndTruncation) {
    EXPECT_FALSE(decode_utf8("\xC0\xAF", 0));          // overlong "/"
    EXPECT_FALSE(decode_utf8("\xED\xA0\x80", 0));      // surrogate
    EXPECT_FALSE(decode_utf8("\xE2\x82", 0));          // truncated
    EXPECT_FALSE(decode_utf8("\xF4\x90\x80\x80", 0));  // beyond U+10FFFF
    // Offset 1 is a byte position: it skips the one-byte "a" and lands on the first of three
    // bytes.
    auto decoded = decode_utf8("a한", 1);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->code_point, U'한');
    EXPECT_EQ(decoded->length, 3u);
    std::string out;
    append_utf8(out, U'😀');
    append_utf8(out, U'é');
    EXPECT_EQ(out, "😀é");
}

}  // namespace
}  // namespace quillet::text
