#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace quillet::output {

// The corrected text from the polish server's reply, trimmed of white space at both ends;
// the errors are those of polish_text after the request went through:
//   "폴리시 응답 파싱 실패"          not JSON, or nested too deep to print
//   "폴리시 서버 오류 {status}: {reply}"  status outside 200..299, reply as compact JSON
//   "응답에 text 없음: {reply}"     the reply has no string member "text"
[[nodiscard]] ErrorOr<std::string> read_polish_reply(int status, std::string_view body);

}  // namespace quillet::output
