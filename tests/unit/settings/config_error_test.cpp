/*
 * Checks the exact Korean text of the config errors, and that a ConfigError becomes a general
 * Error with that same text as its message, whether converted directly, passed up through TRY or
 * turned over by to_error_or.
 */
#include <gtest/gtest.h>

#include "settings/config_error.h"

namespace quillet::settings {
namespace {

TEST(ConfigError, KoreanTexts) {
    EXPECT_EQ(ConfigError::not_found("/h/.config/quillet/config.json").text(),
              "설정 파일을 찾을 수 없습니다: /h/.config/quillet/config.json");
    EXPECT_EQ(ConfigError::parse("duplicate field `a`").text(),
              "설정 파일 파싱 실패: duplicate field `a`");
    EXPECT_EQ(ConfigError::io("rename /x: Is a directory").text(),
              "IO 오류: rename /x: Is a directory");
    EXPECT_EQ(ConfigError::missing_credentials().text(),
              "서버 주소와 인증 토큰이 필요합니다 (설정창에서 Google 로그인)");
    EXPECT_EQ(ConfigError::io("e").kind(), ConfigError::Kind::Io);
    EXPECT_EQ(ConfigError::io("e").detail(), "e");
}

ErrorOr<int> passes_through(ConfigErrorOr<int> result) {
    // On an error TRY returns from the function at once, and the different return type forces the
    // conversion to Error. So 1 comes back as 2, while missing credentials skip the addition.
    int value = TRY(std::move(result));
    return value + 1;
}

TEST(ConfigError, IsAnErrorWithTheTextAsMessage) {
    const Error error = ConfigError::parse("x");
    EXPECT_EQ(error.message(), "설정 파일 파싱 실패: x");
    EXPECT_EQ(error.to_string(), "설정 파일 파싱 실패: x");
    EXPECT_EQ(error.context("config load 실패").to_string(),
              "config load 실패: 설정 파일 파싱 실패: x");

    EXPECT_EQ(passes_through(1).value(), 2);
    EXPECT_EQ(passes_through(ConfigError::missing_credentials()).error().message(),
              ConfigError::missing_credentials().text());
    EXPECT_EQ(ConfigErrorOr<void>(ConfigError::io("e")).to_error_or().error().message(),
              "IO 오류: e");
}

}  // namespace
}  // namespace quillet::settings
