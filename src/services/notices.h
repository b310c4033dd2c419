#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "platform/shell.h"
#include "services/notice_board.h"

namespace quillet::services {

inline constexpr std::chrono::seconds NOTICES_TIMEOUT{15};

// The notices address under a server address (trimmed, trailing slashes removed);
// "서버 주소가 비어 있어요" when nothing is left of it.
[[nodiscard]] ErrorOr<std::string> notices_url(std::string_view server_url);

// Gets the notices document from the server, unchanged. Blocking. Errors, shown as is:
// the address's, the client's own text, "공지 요청 실패: {error}", "공지 요청 오류 {status}"
// (whatever the body) and "공지 응답 파싱 실패: {error}".
[[nodiscard]] ErrorOr<json::OrderedJson> fetch_notices(std::string_view server_url);

// How many posts a notices document holds: the elements of its `posts` array, else 0.
[[nodiscard]] std::size_t count_posts(const json::OrderedJson& notices);

// Fetches from the address in the settings as they are now; on success keeps the document
// on `board` and sends it to every page as "notices_update". Blocking.
[[nodiscard]] ErrorOr<json::OrderedJson> refresh_notices(NoticeBoard& board,
                                                         platform::Shell& shell);

}  // namespace quillet::services
