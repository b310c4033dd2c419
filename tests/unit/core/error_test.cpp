/*
 * Checks how a chain of causes is stored, printed and searched, and how TRY either unwraps a value
 * or returns the error from the calling helper, even from an ErrorOr<void> into an ErrorOr<int>.
 */
#include <gtest/gtest.h>

#include "core/error.h"

namespace quillet {
namespace {

ErrorOr<int> parse_digit(char c) {
    if (c < '0' || c > '9')
        return Error("not a digit", std::string(1, c));
    return c - '0';
}

ErrorOr<int> sum_digits(const char* text) {
    int total = 0;
    // TRY leaves the function at the first error, so "1x3" adds 1, stops at x and never reads the
    // 3; an empty text gives 0.
    for (; *text; ++text)
        total += TRY(parse_digit(*text));
    return total;
}

ErrorOr<void> check_positive(int value) {
    if (value <= 0)
        return Error("not positive");
    return {};
}

ErrorOr<int> doubled_if_positive(int value) {
    // There is no value to unwrap here; only the early return matters.
    TRY(check_positive(value));
    return value * 2;
}

TEST(Error, ChainPrintsContextFirstJoinedByColon) {
    Error inner("connection refused");
    Error middle = inner.context("연결 실패");
    Error outer("check failed", middle);
    EXPECT_EQ(outer.message(), "check failed");
    EXPECT_EQ(outer.to_string(), "check failed: 연결 실패: connection refused");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->message(), "연결 실패");
    EXPECT_EQ(Error("alone").to_string(), "alone");
    EXPECT_TRUE(outer.has_message("connection refused"));
    EXPECT_TRUE(outer.has_message("check failed"));
    // A match takes one whole message of the chain, so a part of "connection refused" does not
    // count.
    EXPECT_FALSE(outer.has_message("connection"));
}

TEST(Error, TryPropagatesTheFirstErrorAndYieldsValues) {
    EXPECT_EQ(sum_digits("123").value(), 6);
    auto failed = sum_digits("1x3");
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().to_string(), "not a digit: x");

    EXPECT_EQ(doubled_if_positive(4).value(), 8);
    EXPECT_EQ(doubled_if_positive(0).error().message(), "not positive");
}

TEST(Error, ErrorOrOfVoidCopiesItsError) {
    ErrorOr<void> failed = Error("a", Error("b"));
    ErrorOr<void> copy = failed;
    ASSERT_TRUE(copy.is_error());
    EXPECT_EQ(copy.error().to_string(), "a: b");
    ErrorOr<void> fine;
    EXPECT_TRUE(fine.has_value());
}

}  // namespace
}  // namespace quillet
