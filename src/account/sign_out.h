#pragma once

#include <chrono>
#include <string_view>

#include "core/error.h"

namespace quillet::account {

inline constexpr std::chrono::milliseconds SIGN_OUT_TIMEOUT = std::chrono::seconds(8);

// Asks the server to end the session of `token` ("/auth/logout"). Blocking. The errors are
// "HTTP 클라이언트 생성 실패", "로그아웃 서버 요청 실패" and "로그아웃 서버 오류 {status}",
// each with the cause behind it.
[[nodiscard]] ErrorOr<void> revoke_session(std::string_view server_url, std::string_view token,
                                           std::chrono::milliseconds timeout = SIGN_OUT_TIMEOUT);

}  // namespace quillet::account
