/*
 * Checks the parts around a polish request: its address, its JSON body, its log entries and the
 * settings that switch it on. The last test covers the cases of text_for_batch that need no
 * server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "output/batch_text.h"
#include "output/polish.h"
#include "support/scoped_env.h"

namespace quillet::output {
namespace {

// Only slashes at the end go; a path such as "/base" stays in front of "/polish".
TEST(PolishRequest, UrlLosesEveryTrailingSlash) {
    EXPECT_EQ(polish_url("https://api.example.test"), "https://api.example.test/polish");
    EXPECT_EQ(polish_url("https://api.example.test/"), "https://api.example.test/polish");
    EXPECT_EQ(polish_url("https://api.example.test///"), "https://api.example.test/polish");
    EXPECT_EQ(polish_url("http://127.0.0.1:8080/base/"), "http://127.0.0.1:8080/base/polish");
}

TEST(PolishRequest, BodyIsCompactWithKeysInByteOrder) {
    EXPECT_EQ(polish_request_body("교정해", " 안녕하세요"),
              R"({"system_prompt":"교정해","text":" 안녕하세요"})");
    EXPECT_EQ(polish_request_body("p", "line\none \"q\"\t"),
              R"({"system_prompt":"p","text":"line\none \"q\"\t"})");
    // Bytes that are not UTF-8 cannot go into JSON; they become U+FFFD instead of failing.
    EXPECT_EQ(polish_request_body("p", "a\xFF"),
              "{\"system_prompt\":\"p\",\"text\":\"a\xEF\xBF\xBD\"}");
}

// Line feeds inside a text become spaces, so "two\nlines" cannot spill over into a second log
// line. Leading blanks are kept.
TEST(PolishLogEntries, OneLinePerTextAndATrailingLineFeed) {
    EXPECT_EQ(polish_success_entry(" 안녕하세요", "안녕하세요."),
              "IN :  안녕하세요\nOUT: 안녕하세요.\n");
    EXPECT_EQ(polish_success_entry("two\nlines", "out\nput"), "IN : two lines\nOUT: out put\n");
    EXPECT_EQ(polish_failure_entry("폴리시 응답 파싱 실패", "a\nb"),
              "FAIL: 폴리시 응답 파싱 실패\nIN : a b\n");
}

// Three states: llm absent, present but disabled, and enabled. Only the last yields settings,
// copied from the config's address, token and prompt.
TEST(PolishSettings, OnlyWhenLlmIsSetAndEnabled) {
    settings::Config config;
    config.server_url = "https://s.example.test";
    config.auth_token = "tok";
    EXPECT_FALSE(polish_settings(config));
    config.llm = settings::LlmConfig{false, "p"};
    EXPECT_FALSE(polish_settings(config));
    config.llm = settings::LlmConfig{true, "p"};
    const auto polish = polish_settings(config);
    ASSERT_TRUE(polish);
    EXPECT_EQ(polish->server_url, "https://s.example.test");
    EXPECT_EQ(polish->auth_token, "tok");
    EXPECT_EQ(polish->system_prompt, "p");
}

TEST(BatchText, WithoutPolishTheBatchIsTypedAsItIs) {
    testing::TempFolder home;
    testing::ScopedEnv env;
    // Moves the log folder into the temporary home, so the check at the end can tell whether
    // anything was logged.
    env.set("HOME", home.path().string());
    env.unset("XDG_STATE_HOME");
    EXPECT_EQ(text_for_batch("  ", std::nullopt), "  ");
    EXPECT_EQ(text_for_batch(" 안녕 ", std::nullopt), " 안녕 ");
    // With polish on, a blank batch is neither sent (the address would fail) nor logged.
    const PolishSettings polish{"http://127.0.0.1:1", "tok", "p"};
    // The ideographic space counts as blank too. The result is empty, whereas without polish a
    // blank batch comes back unchanged.
    EXPECT_EQ(text_for_batch(" \t\u3000\n", polish), "");
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local" / "state" / "quillet"));
}

}  // namespace
}  // namespace quillet::output
