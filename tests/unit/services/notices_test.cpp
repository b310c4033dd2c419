/*
 * Checks the rules around fetching notices without any network: how long to wait before an
 * attempt, how a test can shorten the first wait through the environment, which address is asked
 * and how many posts a reply holds. Invalid delays fall back to the default and odd replies count
 * as zero, while an empty server address is an error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "services/notice_schedule.h"
#include "services/notices.h"
#include "support/scoped_env.h"

namespace quillet::services {
namespace {

using std::chrono::seconds;

TEST(NoticeSchedule, WaitsSeventyFiveSecondsThenSixHoursAfterEveryAttempt) {
    struct Case {
        std::size_t attempt;
        seconds first_delay;
        seconds delay;
    };
    // Attempts count from zero, so 0 asks for the wait before the first one. The later wait is 6 x
    // 3600 = 21600 seconds and does not grow with the attempt number, as the row for 1000 shows.
    const Case cases[] = {
        {0, NOTICE_FIRST_DELAY, seconds(75)},
        {1, NOTICE_FIRST_DELAY, seconds(21600)},
        {2, NOTICE_FIRST_DELAY, seconds(21600)},
        {1000, NOTICE_FIRST_DELAY, seconds(21600)},
        // A test's first delay changes the first wait only.
        {0, seconds(0), seconds(0)},
        {1, seconds(0), seconds(21600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempt);
        EXPECT_EQ(NoticeSchedule{c.first_delay}.delay_before(c.attempt), c.delay);
    }
}

TEST(NoticeSchedule, FirstDelayOverrideIsAWholeNumberOfSeconds) {
    struct Case {
        const char* text;
        std::optional<seconds> delay;
    };
    // Digits alone are accepted, leading zeros included; a sign, blank, fraction or unit gives no
    // value. The largest delay is 365 days, 365 x 86400 = 31536000, and one second more is
    // refused, as is a number too large for 64 bits.
    const Case cases[] = {
        {"0", seconds(0)},          {"5", seconds(5)},
        {"007", seconds(7)},        {"31536000", seconds(31536000)},
        {"", std::nullopt},         {"-1", std::nullopt},
        {"+5", std::nullopt},       {"1.5", std::nullopt},
        {" 5", std::nullopt},       {"5 ", std::nullopt},
        {"5s", std::nullopt},       {"abc", std::nullopt},
        {"31536001", std::nullopt}, {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_first_delay(c.text), c.delay);
    }
}

TEST(NoticeSchedule, TakesTheFirstDelayFromTheEnvironmentOnlyWhenValid) {
    testing::ScopedEnv env;
    // The variable may be set where the tests run, so it is removed before the default is checked.
    env.unset(NOTICE_FIRST_DELAY_VARIABLE);
    EXPECT_EQ(notice_schedule_from_environment().first_delay, seconds(75));
    env.set(NOTICE_FIRST_DELAY_VARIABLE, "3");
    EXPECT_EQ(notice_schedule_from_environment().first_delay, seconds(3));
    // A negative value brings back the 75 seconds; it is not taken as zero.
    env.set(NOTICE_FIRST_DELAY_VARIABLE, "-3");
    EXPECT_EQ(notice_schedule_from_environment().first_delay, seconds(75));
}

TEST(NoticesUrl, TrimsAndDropsTrailingSlashesBeforeAddingThePath) {
    struct Case {
        const char* server_url;
        const char* url;
    };
    const Case cases[] = {
        {"https://api.example.test", "https://api.example.test/posts?category=notice&limit=20"},
        {" https://api.example.test// \n",
         "https://api.example.test/posts?category=notice&limit=20"},
        {"http://127.0.0.1:9/v1/", "http://127.0.0.1:9/v1/posts?category=notice&limit=20"},
        // Only the space outside the slashes is white space to trim.
        {"http://h/ /", "http://h/ /posts?category=notice&limit=20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server_url);
        auto url = notices_url(c.server_url);
        ASSERT_FALSE(url.is_error());
        EXPECT_EQ(url.value(), c.url);
    }
    // These have nothing left after both steps. The last one begins with an ideographic space, so
    // trimming has to know Unicode white space and not just ASCII.
    for (const char* empty : {"", "   ", "/", " // ", "\u3000/"}) {
        SCOPED_TRACE(empty);
        auto url = notices_url(empty);
        ASSERT_TRUE(url.is_error());
        EXPECT_EQ(url.error().message(), "서버 주소가 비어 있어요");
    }
}

TEST(CountPosts, CountsTheElementsOfAPostsArrayOnly) {
    struct Case {
        const char* notices;
        std::size_t count;
    };
    // Elements count whatever their type, so the bare 3 in the first row is a post too. An object
    // under "posts" counts as zero even though it has two members, and so does a reply that is
    // itself an array.
    const Case cases[] = {
        {R"({"posts":[{"id":1},{"id":2},3]})", 3},
        {R"({"posts":[]})", 0},
        {R"({})", 0},
        {R"({"posts":{"a":1,"b":2}})", 0},
        {R"({"posts":"two"})", 0},
        {R"({"posts":null})", 0},
        {R"([{"posts":[1]}])", 0},
        {R"(null)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notices);
        EXPECT_EQ(count_posts(json::OrderedJson::parse(c.notices)), c.count);
    }
}

}  // namespace
}  // namespace quillet::services
