#include <gtest/gtest.h>

#include <string>

#include "output/polish_reply.h"

namespace quillet::output {
namespace {

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string outcome(int status, std::string_view body) {
    auto reply = read_polish_reply(status, body);
    return reply.is_error() ? "error: " + reply.error().to_string() : reply.value();
}

TEST(PolishReply, StatusDecidesBeforeTheText) {
    EXPECT_EQ(outcome(200, R"({"text":" 안녕하세요.\n"})"), "안녕하세요.");
    EXPECT_EQ(outcome(299, R"({"text":"a"})"), "a");
    EXPECT_EQ(outcome(199, R"({"text":"a"})"), R"(error: 폴리시 서버 오류 199: {"text":"a"})");
    EXPECT_EQ(outcome(300, R"({"text":"a"})"), R"(error: 폴리시 서버 오류 300: {"text":"a"})");
    // The body is read before the status is looked at.
    EXPECT_TRUE(outcome(500, "<html>").starts_with("error: 폴리시 응답 파싱 실패: "))
        << outcome(500, "<html>");
}

TEST(PolishReply, NestingIsBoundedBeforeTheReplyIsPrinted) {
    // 512 levels are printed in the error; one more is refused unprinted.
    EXPECT_EQ(outcome(200, nested(512)), "error: 응답에 text 없음: " + nested(512));
    EXPECT_EQ(outcome(200, nested(513)),
              "error: 폴리시 응답 파싱 실패: reply nested deeper than 512 levels");
    EXPECT_EQ(outcome(500, nested(100000)),
              "error: 폴리시 응답 파싱 실패: reply nested deeper than 512 levels");
    // Brackets inside texts, escaped quotes included, are no nesting.
    const std::string in_text = R"({"text":")" + nested(600) + R"(\"[[[ "})";
    EXPECT_EQ(outcome(200, in_text), nested(600) + "\"[[[");
}

}  // namespace
}  // namespace quillet::output
