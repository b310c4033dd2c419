/*
 * Parses server replies, checking that members keep their order when printed again and that
 * unusable bodies come back as errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/server_json.h"

namespace quillet::services {
namespace {

TEST(ServerJson, KeepsTheServersMemberOrderAndRefusesWhatCannotBePrinted) {
    auto reply = parse_reply(R"({"z":1,"a":{"y":[],"b":"한"}})");
    ASSERT_FALSE(reply.is_error());
    EXPECT_EQ(json::dump_replacing(reply.value()), R"({"z":1,"a":{"y":[],"b":"한"}})");

    // The string holding \xff is not valid UTF-8. The 100000 nested arrays must yield an error
    // instead of exhausting the stack.
    for (const std::string& body :
         {std::string("<html>"), std::string(""), std::string("{} x"), std::string("\"\xff\""),
          std::string(100000, '[') + std::string(100000, ']')}) {
        SCOPED_TRACE(body.substr(0, 20));
        EXPECT_TRUE(parse_reply(body).is_error());
    }
    // The limit is inclusive: 512 levels pass and 513 fail.
    const std::string deep_enough = std::string(512, '[') + std::string(512, ']');
    EXPECT_FALSE(parse_reply(deep_enough).is_error());
    const auto too_deep = parse_reply(std::string(513, '[') + std::string(513, ']'));
    ASSERT_TRUE(too_deep.is_error());
    EXPECT_EQ(too_deep.error().to_string(), "reply nested deeper than 512 levels");
}

}  // namespace
}  // namespace quillet::services
