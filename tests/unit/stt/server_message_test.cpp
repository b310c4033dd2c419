/*
 * Checks how one text frame from the server is read into an optional message with an error, tokens
 * and a finished flag. A frame that is not a single JSON object gives no message at all, while an
 * object gives one even if nothing in it is usable. Errors are looked for before the finished flag
 * is reported, and the tokens are passed on without checking their type.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "stt/server_message.h"

namespace quillet::stt {
namespace {

TEST(ServerMessage, FramesThatAreNotJsonObjectsChangeNothing) {
    // Valid JSON of another type is rejected just like broken text, and so is a complete object
    // followed by extra characters.
    for (std::string_view text : {"", "not json", "[1,2]", "\"tokens\"", "42", "null",
                                  "{\"tokens\":[]} trailing", "{\"a\":"}) {
        EXPECT_FALSE(read_server_message(text)) << text;
    }
}

TEST(ServerMessage, ErrorsEndTheSessionInTheirOrder) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> error;
    };
    // The three members accept different types. "error" counts as a non-empty string or an object,
    // "error_message" only as a non-empty string, and "error_code" as anything but null, even
    // false or "". Strings are shown bare, except that an empty code is shown with its quotes;
    // other values are shown as compact JSON with sorted keys. A value that does not count lets
    // the search move on to the next member.
    const Case cases[] = {
        {R"({"error":"quota"})", "STT error: quota"},
        {R"({"error":""})", std::nullopt},
        {R"({"error":{"z":1,"a":"가"}})", R"(STT error: {"a":"가","z":1})"},
        {R"({"error":5})", std::nullopt},
        {R"({"error":["x"]})", std::nullopt},
        {R"({"error":null})", std::nullopt},
        {R"({"error_message":"bad audio"})", "STT error: bad audio"},
        {R"({"error_message":""})", std::nullopt},
        {R"({"error_message":{"a":1}})", std::nullopt},
        {R"({"error_code":4001})", "STT error_code: 4001"},
        {R"({"error_code":"E42"})", "STT error_code: E42"},
        {R"({"error_code":""})", R"(STT error_code: "")"},
        {R"({"error_code":false})", "STT error_code: false"},
        {R"({"error_code":{"b":[1]}})", R"(STT error_code: {"b":[1]})"},
        {R"({"error_code":null})", std::nullopt},
        // "error" is looked at first, then "error_message", then "error_code".
        {R"({"error_code":1,"error_message":"m","error":"e"})", "STT error: e"},
        {R"({"error_code":1,"error_message":"m","error":""})", "STT error: m"},
        {R"({"error_code":1,"error_message":"","error":""})", "STT error_code: 1"},
    };
    for (const auto& c : cases) {
        auto message = read_server_message(c.text);
        // An object without a usable error is still a message, so this holds for every row.
        ASSERT_TRUE(message) << c.text;
        if (c.error) {
            ASSERT_TRUE(message->error) << c.text;
            EXPECT_EQ(message->error->to_string(), *c.error);
        } else {
            EXPECT_FALSE(message->error) << c.text;
        }
    }
}

TEST(ServerMessage, CarriesTokensAndFinished) {
    auto both = read_server_message(R"({"tokens":[{"text":"a"}],"finished":true,"x":1})");
    ASSERT_TRUE(both);
    ASSERT_TRUE(both->tokens);
    EXPECT_TRUE(both->tokens->is_array());
    EXPECT_TRUE(both->finished);

    // Only the JSON value true means finished; the number 1 does not.
    auto odd = read_server_message(R"({"tokens":"x","finished":1})");
    ASSERT_TRUE(odd);
    ASSERT_TRUE(odd->tokens);
    EXPECT_TRUE(odd->tokens->is_string());  // ignored by the assembly, not here
    EXPECT_FALSE(odd->finished);

    auto error_first = read_server_message(R"({"tokens":[],"finished":true,"error":"e"})");
    ASSERT_TRUE(error_first);
    EXPECT_TRUE(error_first->error);
    // An error takes precedence, so the flag stays false although the frame says true.
    EXPECT_FALSE(error_first->finished);
}

}  // namespace
}  // namespace quillet::stt
