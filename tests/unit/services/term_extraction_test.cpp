/*
 * Checks the steps around asking a server for a document's terms: cutting the document to a number
 * of characters, building the address and reading the terms from the reply. Cutting works on UTF-8
 * characters but returns bytes of the original text, and a reply of the wrong shape gives an empty
 * list rather than an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "services/term_extraction.h"

namespace quillet::services {
namespace {

TEST(FirstChars, CountsCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string kept;
    };
    // A count beyond the end keeps the whole text, and a count of zero keeps nothing. "한국어" is 3
    // characters but 9 bytes, so a cut by bytes would fail the first row.
    const Case cases[] = {
        {"한국어 문서", 3, "한국어"},
        {"한국어 문서", 4, "한국어 "},
        {"a한b", 2, "a한"},
        {"😀x", 1, "😀"},
        {"짧음", 10, "짧음"},
        {"한", 0, ""},
        {"", 5, ""},
        // A stray byte is one character, as text::char_count counts it.
        {"\xff한", 1, "\xff"},
        // A sequence cut short by the end stays whole bytes, each one a character.
        {"a\xed\x95", 2, "a\xed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.count));
        EXPECT_EQ(first_chars(c.text, c.count), c.kept);
    }
}

TEST(FirstChars, KeepsTheFirstTwelveThousandCharactersOfAKoreanDocument) {
    const std::string syllables = "가나다라마바사아자차카타파하";  // 14 syllables, 3 bytes each
    std::string document;
    // A round adds 15 characters, so the loop stops at exactly 2000 rounds and 30000 characters,
    // well past the limit.
    while (text::char_count(document) < 30000)
        document += syllables + " ";
    // The result is a view into document, which must stay alive and unchanged while kept is used.
    const std::string_view kept = first_chars(document, MAX_TERM_DOCUMENT_CHARS);
    EXPECT_EQ(text::char_count(kept), 12000u);
    EXPECT_TRUE(document.starts_with(kept));
    // 12000 = 800 groups of 15 characters (14 syllables and a space) of 43 bytes.
    EXPECT_EQ(kept.size(), 800u * 43u);
}

TEST(TermsUrl, DropsTrailingSlashes) {
    EXPECT_EQ(terms_url("https://api.example.test"), "https://api.example.test/terms");
    EXPECT_EQ(terms_url("https://api.example.test///"), "https://api.example.test/terms");
    EXPECT_EQ(terms_url("http://127.0.0.1:8080/v1/"), "http://127.0.0.1:8080/v1/terms");
}

TEST(TermsFromReply, KeepsTheStringsOfTheTermsArrayOnly) {
    struct Case {
        const char* reply;
        std::vector<std::string> terms;
    };
    // Order, duplicates and empty strings are kept, and elements that are not strings are skipped
    // without spoiling the rest. The key is case-sensitive, so "Terms" gives nothing.
    const Case cases[] = {
        {R"({"terms":["퀼렛","STT","퀼렛"]})", {"퀼렛", "STT", "퀼렛"}},
        {R"({"terms":["a",1,null,"b",{"c":"d"},["e"],true,""],"other":["x"]})", {"a", "b", ""}},
        {R"({"terms":[]})", {}},
        {R"({})", {}},
        {R"({"terms":"a"})", {}},
        {R"({"terms":{"0":"a"}})", {}},
        {R"({"Terms":["a"]})", {}},
        {R"(["a","b"])", {}},
        {R"("terms")", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(terms_from_reply(json::OrderedJson::parse(c.reply)), c.terms);
    }
}

}  // namespace
}  // namespace quillet::services
