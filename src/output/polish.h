#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillet::output {

// "server_url" without its trailing slashes, then "/polish".
[[nodiscard]] std::string polish_url(std::string_view server_url);

// {"system_prompt": …, "text": …} as compact JSON, keys in byte order.
[[nodiscard]] std::string polish_request_body(std::string_view system_prompt,
                                              std::string_view batch);

// Sends a batch to the server's polish pass and returns the corrected text, trimmed of
// white space at both ends (empty is a success). The request has no time limit of its own;
// asking `stop` to stop fails it at once. Errors, outermost text first:
//   "폴리시 서버 요청 실패"          request not sent, or no status and headers came back
//   "폴리시 응답 파싱 실패"          body not read whole, or not JSON (before the status check)
//   "폴리시 서버 오류 {status}: {reply}"  status outside 200..299, reply as compact JSON
//   "응답에 text 없음: {reply}"     the reply has no string member "text"
[[nodiscard]] ErrorOr<std::string> polish_text(std::string_view server_url,
                                               std::string_view auth_token,
                                               std::string_view system_prompt,
                                               std::string_view batch, std::stop_token stop = {});

}  // namespace quillet::output
