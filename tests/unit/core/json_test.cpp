/*
 * Checks the JSON helpers: parsing that rejects or lists repeated keys, typed readers, writing
 * text that may hold invalid UTF-8, and measuring nesting depth. Failures come back as error
 * values, so the tests look at messages as well as results. Several tests hold two routes against
 * each other, such as the depth counted from text and the depth found by walking the parsed value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/json.h"
#include "core/json_duplicates.h"

namespace quillet::json {
namespace {

TEST(Json, StrictParseRejectsDuplicatesGarbageAndBadUtf8) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    constexpr Case cases[] = {
        {R"({"a":1,"b":{"a":2}})", true},  // same key at different depths is fine
        {R"([{"a":1},{"a":2}])", true},    // sibling objects each have their own keys
        {" {} \n\t", true},
        {R"({"a":1,"a":2})", false},
        {R"({"x":{"b":1,"b":1}})", false},
        {"{} x", false},
        {"{}{}", false},
        {"", false},
        {"{\"a\":\"\xFF\"}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_strict(c.text).has_value(), c.valid) << c.text;
    // The message names the repeated key.
    EXPECT_EQ(parse_strict(R"({"k":1,"k":2})").error().message(), "duplicate field `k`");
}

TEST(Json, NotingParseKeepsTheLastValueAndListsEveryRepeatedKeyWithItsPath) {
    struct Case {
        const char* text;
        std::vector<DuplicateKey> duplicates;
        const char* value;
    };
    // A path lists member names only; arrays add nothing to it, so a repeat inside the list under
    // y is reported at args, cfg, y. Repeats are listed in the order they are met, which puts the
    // inner k before the later second x.
    const Case cases[] = {
        {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})",
         {},
         R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})"},
        {R"({"a":1,"a":2})", {{{}, "a"}}, R"({"a":2})"},
        {R"({"args":{"cfg":{"x":1,"y":[{"k":1,"k":2}],"x":3}}})",
         {{{"args", "cfg", "y"}, "k"}, {{"args", "cfg"}, "x"}},
         R"({"args":{"cfg":{"x":3,"y":[{"k":2}]}}})"},
        {R"([{"a":1},[{"b":1,"b":2}]])", {{{}, "b"}}, R"([{"a":1},[{"b":2}]])"},
        {R"({"args":{"cfg":{},"cfg":{"z":1}}})",
         {{{"args"}, "cfg"}},
         R"({"args":{"cfg":{"z":1}}})"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_noting_duplicates(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.value().duplicates, c.duplicates) << c.text;
        // Compared as parsed values, so spacing and member order do not matter. Where a key
        // repeats, the last value replaces the earlier one whole.
        EXPECT_EQ(parsed.value().value, Json::parse(c.value)) << c.text;
    }
    // Syntax errors read as json::parse reports them.
    for (const char* bad : {R"({"a":)", R"({"a":1} x)"}) {
        auto parsed = parse_noting_duplicates(bad);
        ASSERT_TRUE(parsed.is_error()) << bad;
        EXPECT_EQ(parsed.error().to_string(), parse(bad).error().to_string()) << bad;
    }
    // The text the settings reader gives for a repeat.
    EXPECT_EQ(parse_strict(R"({"a":1,"a":2})").error().to_string(),
              duplicate_key_error("a").to_string());
}

// The library's exception text starts with a bracketed tag, which must be gone while the
// description itself stays.
TEST(Json, ParseErrorsCarryNoLibraryTag) {
    auto failed = parse_strict("{");
    ASSERT_TRUE(failed.is_error());
    EXPECT_NE(failed.error().message().find("parse error"), std::string::npos);
    EXPECT_EQ(failed.error().message().find("[json.exception"), std::string::npos);
}

// Both ends of the range are passed in by the caller. A number written as 30.0 is refused although
// its value is whole, and so is a number in quotes.
TEST(Json, IntegerReaderChecksTypeAndRange) {
    EXPECT_EQ(as_integer(Json::parse("30"), "n", 0, 255).value(), 30);
    EXPECT_EQ(as_integer(Json::parse("-5"), "n", -10, 10).value(), -5);
    EXPECT_TRUE(as_integer(Json::parse("300"), "n", 0, 255).is_error());
    EXPECT_TRUE(as_integer(Json::parse("-1"), "n", 0, 255).is_error());
    EXPECT_TRUE(as_integer(Json::parse("30.0"), "n", 0, 255).is_error());
    EXPECT_TRUE(as_integer(Json::parse("\"30\""), "n", 0, 255).is_error());
    // This is 2^64 - 1, which no signed 64-bit integer can hold, so it has to be refused before
    // any narrowing.
    EXPECT_TRUE(as_integer(Json::parse("18446744073709551615"), "n", 0, 255).is_error());
    EXPECT_EQ(as_string(Json::parse("true"), "name").error().message(),
              "invalid type for `name`: boolean, expected a string");
}

TEST(Json, DumpReportsInvalidUtf8AsAnError) {
    EXPECT_TRUE(dump_compact(Json(std::string("\xFF"))).is_error());
    // Json keeps its members sorted by key, hence a before b in the output. Valid text beyond
    // ASCII is written as it is, not escaped.
    EXPECT_EQ(dump_compact(Json::parse(R"({"b":1,"a":"한"})")).value(), R"({"a":"한","b":1})");
}

// Unlike dump_compact, this variant always yields text: the bad byte becomes U+FFFD. OrderedJson
// keeps the order of insertion, while Json sorts, so the second case comes out with a first.
TEST(Json, DumpReplacingSwapsInvalidUtf8AndKeepsMemberOrder) {
    EXPECT_EQ(dump_replacing(OrderedJson{{"document", "a\xff한"}, {"b", 1}}),
              "{\"document\":\"a\uFFFD한\",\"b\":1}");
    EXPECT_EQ(dump_replacing(Json{{"b", 1}, {"a", "\xff"}}), "{\"a\":\"\uFFFD\",\"b\":1}");
}

// A tag counts only if it opens the text and is closed. Without a closing bracket, or with
// brackets further in, the text stays untouched.
TEST(Json, ExceptionTagIsDroppedOnlyWhenItLeadsTheText) {
    struct Case {
        const char* what;
        const char* expected;
    };
    constexpr Case cases[] = {
        {"[json.exception.type_error.316] invalid UTF-8 byte", "invalid UTF-8 byte"},
        {"no tag here", "no tag here"},
        {"[unclosed tag", "[unclosed tag"},
        {"text [with] brackets", "text [with] brackets"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(without_exception_tag(c.what), c.expected) << c.what;
}

TEST(Json, NestingDepthOfTextAndOfValuesAgree) {
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    struct Case {
        std::string text;
        std::size_t depth;
    };
    // A scalar has depth 0 and each open array or object adds 1, even an empty one. In the third
    // row object, array, object, object make 4.
    const Case cases[] = {
        {"1", 0},
        {"[]", 1},
        {R"({"a":[{"b":{}}]})", 4},
        {R"(["[[[", "\"]]{{"])", 1},  // brackets and escaped quotes inside strings
        {nested(MAX_NESTING_DEPTH), MAX_NESTING_DEPTH},
        {nested(MAX_NESTING_DEPTH + 1), MAX_NESTING_DEPTH + 1},
    };
    for (const auto& c : cases) {
        // The deepest texts are long, so only their first 24 characters go into the failure trace.
        SCOPED_TRACE(c.text.substr(0, 24));
        EXPECT_EQ(nesting_depth(c.text), c.depth);
        const Json value = Json::parse(c.text);
        // Without an explicit limit the check uses MAX_NESTING_DEPTH. A value exactly at the limit
        // still passes; one level more does not.
        EXPECT_EQ(nested_deeper_than(value), c.depth > MAX_NESTING_DEPTH);
        // Depth 0 is left out because depth - 1 would wrap round in an unsigned type.
        if (c.depth > 0) {
            EXPECT_TRUE(nested_deeper_than(value, c.depth - 1));
            EXPECT_FALSE(nested_deeper_than(value, c.depth));
        }
    }
}

}  // namespace
}  // namespace quillet::json
