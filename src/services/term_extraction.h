#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace quillet::services {

// The server reads at most this many characters of a document.
inline constexpr std::size_t MAX_TERM_DOCUMENT_CHARS = 12000;

// The first `count` characters (code points) of a text, never cut inside a UTF-8 sequence;
// an invalid byte counts as one character, as text::char_count counts it.
[[nodiscard]] std::string_view first_chars(std::string_view text, std::size_t count);

// "server_url" without its trailing slashes, then "/terms".
[[nodiscard]] std::string terms_url(std::string_view server_url);

// The string elements of the reply's `terms` array, in order; anything else in the reply
// (no `terms`, not an array, not an object) means no terms.
[[nodiscard]] std::vector<std::string> terms_from_reply(const json::OrderedJson& reply);

// Asks the server for the terms of a document, of which only the first
// MAX_TERM_DOCUMENT_CHARS characters are sent. Errors, outermost text first:
//   "용어 추출 서버 요청 실패"            no client, or no status and headers came back
//   "용어 추출 응답 파싱 실패"            body not read whole, or not JSON (before the status)
//   "용어 추출 서버 오류 {status}: {reply}"  status outside 200..299, reply as compact JSON
[[nodiscard]] ErrorOr<std::vector<std::string>> request_terms(std::string_view server_url,
                                                              std::string_view auth_token,
                                                              std::string_view document);

// The whole job behind the page's "terms from a PDF": decodes the Base64 PDF, extracts its
// text, reads the settings (a missing sign-in is refused before any request) and asks the
// server. Blocking. Besides request_terms' errors:
//   "base64 디코딩 실패: {reason}", "PDF 파싱 실패: {reason}", the settings' own texts.
[[nodiscard]] ErrorOr<std::vector<std::string>> extract_terms_from_pdf(
    std::string_view base64_data);

}  // namespace quillet::services
