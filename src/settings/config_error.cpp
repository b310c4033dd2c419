/*
 * Builds the settings errors: each factory fixes a kind and hands its detail to the private
 * constructor, which renders the Korean message once and keeps the kind and raw detail beside it
 * for callers that branch on them.
 */
#include "settings/config_error.h"

namespace quillet::settings {

namespace {

std::string text_of(ConfigError::Kind kind, const std::string& detail) {
    switch (kind) {
        case ConfigError::Kind::NotFound:
            return "설정 파일을 찾을 수 없습니다: " + detail;
        case ConfigError::Kind::Parse:
            return "설정 파일 파싱 실패: " + detail;
        case ConfigError::Kind::Io:
            return "IO 오류: " + detail;
        case ConfigError::Kind::MissingCredentials:
            return "서버 주소와 인증 토큰이 필요합니다 (설정창에서 Google 로그인)";
    }
    return detail;
}

}  // namespace

// The base is initialised before the members, so text_of reads detail while it is still intact;
// only afterwards is it moved into m_detail.
ConfigError::ConfigError(Kind kind, std::string detail)
    : Error(text_of(kind, detail)), m_kind(kind), m_detail(std::move(detail)) {}

ConfigError ConfigError::not_found(std::string path) {
    return ConfigError(Kind::NotFound, std::move(path));
}

ConfigError ConfigError::parse(std::string error) {
    return ConfigError(Kind::Parse, std::move(error));
}

ConfigError ConfigError::io(std::string error) {
    return ConfigError(Kind::Io, std::move(error));
}

ConfigError ConfigError::missing_credentials() {
    return ConfigError(Kind::MissingCredentials, {});
}

}  // namespace quillet::settings
