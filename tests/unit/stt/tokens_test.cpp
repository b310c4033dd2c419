#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "stt/tokens.h"

namespace quillet::stt {
namespace {

std::string time_text(const std::optional<std::uint64_t>& ms) {
    return ms ? std::to_string(*ms) : "-";
}

// One line per token, e.g. "F' 안녕'[-,1000]", so a mismatch prints readably.
std::string describe(const std::vector<SttToken>& tokens) {
    std::string out;
    for (const auto& token : tokens)
        out += std::string(token.is_final ? "F'" : "I'") + token.text + "'[" +
               time_text(token.start_ms) + "," + time_text(token.end_ms) + "] ";
    return out;
}

struct ParseCase {
    std::string_view tokens;
    std::string_view finals;
    std::string_view interims;
};

TEST(ParseTokens, SkipsEachMalformedElementAndKeepsTheRest) {
    const ParseCase cases[] = {
        {"[]", "", ""},
        // Elements that are not objects with a string "text".
        {R"([1, null, true, "a", [], {}, {"text": 5}, {"text": null}, {"text": ["a"]},
             {"text": {"a": 1}}, {"is_final": true, "start_ms": 1}])",
         "", ""},
        {R"([5, {"text": "a", "is_final": true}, "b", {"text": "c"}])", "F'a'[-,-] ", "I'c'[-,-] "},
        // Only the JSON value true makes a token final.
        {R"([{"text": "a", "is_final": "true"}, {"text": "b", "is_final": 1},
             {"text": "c", "is_final": null}, {"text": "d", "is_final": false}])",
         "", "I'a'[-,-] I'b'[-,-] I'c'[-,-] I'd'[-,-] "},
        // Server order within each list; empty texts stay.
        {R"([{"text": " 하나", "is_final": true}, {"text": ""}, {"text": "", "is_final": true},
             {"text": " 둘", "is_final": true}, {"text": " 셋"}])",
         "F' 하나'[-,-] F''[-,-] F' 둘'[-,-] ", "I''[-,-] I' 셋'[-,-] "},
        // Markers never reach the text; only the exact texts are markers.
        {R"([{"text": "<end>", "is_final": true}, {"text": "<fin>"}, {"text": "<fin>", "is_final": true},
             {"text": " <end>", "is_final": true}, {"text": "<END>"}])",
         "F' <end>'[-,-] ", "I'<END>'[-,-] "},
    };
    for (const auto& c : cases) {
        auto parsed = parse_tokens(json::Json::parse(c.tokens));
        ASSERT_TRUE(parsed) << c.tokens;
        EXPECT_EQ(describe(parsed->finals), c.finals) << c.tokens;
        EXPECT_EQ(describe(parsed->interims), c.interims) << c.tokens;
    }
}

TEST(ParseTokens, TimesAreStrictNonNegativeIntegers) {
    struct TimeCase {
        std::string_view value;
        std::optional<std::uint64_t> expected;
    };
    const TimeCase cases[] = {
        {"1500", 1500},
        {"0", 0},
        {"-0", 0},
        {"18446744073709551615", 18446744073709551615u},  // largest 64-bit value
        {"18446744073709551616", std::nullopt},           // one past: read as a float
        {"1500.0", std::nullopt},
        {"1.5e3", std::nullopt},
        {"1E3", std::nullopt},
        {"-1", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"\"1500\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[1500]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string element =
            "[{\"text\":\"a\",\"is_final\":true,\"start_ms\":" + std::string(c.value) +
            ",\"end_ms\":" + std::string(c.value) + "}]";
        auto parsed = parse_tokens(json::Json::parse(element));
        ASSERT_TRUE(parsed && parsed->finals.size() == 1) << c.value;
        EXPECT_EQ(parsed->finals[0].start_ms, c.expected) << c.value;
        EXPECT_EQ(parsed->finals[0].end_ms, c.expected) << c.value;
    }
    // An absent member is missing too, and one bad time leaves the other alone.
    auto parsed = parse_tokens(
        json::Json::parse(R"([{"text": "a", "end_ms": 7.5}, {"text": "b", "start_ms": 3}])"));
    EXPECT_EQ(describe(parsed->interims), "I'a'[-,-] I'b'[3,-] ");
}

TEST(ParseTokens, NonListTokensMemberIsIgnored) {
    for (std::string_view text : {"null", "{}", R"({"text": "a"})", "\"a\"", "3", "true"})
        EXPECT_FALSE(parse_tokens(json::Json::parse(text))) << text;
}

}  // namespace
}  // namespace quillet::stt
