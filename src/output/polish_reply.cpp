/*
 * Turns an HTTP status and body into the corrected text or an error. The checks run from nesting
 * depth through JSON syntax and status to the reply's shape, and the first that fails decides the
 * message.
 */
#include "output/polish_reply.h"

#include "core/json.h"
#include "core/text.h"

namespace quillet::output {

ErrorOr<std::string> read_polish_reply(int status, std::string_view body) {
    // Printing a value recurses once per level: a reply nested too deep is refused unparsed.
    if (json::nesting_depth(body) > json::MAX_NESTING_DEPTH)
        return Error(
            "폴리시 응답 파싱 실패",
            "reply nested deeper than " + std::to_string(json::MAX_NESTING_DEPTH) + " levels");
    auto parsed = json::parse(body);
    if (parsed.is_error())
        return Error("폴리시 응답 파싱 실패", parsed.release_error());
    const json::Json reply = parsed.release_value();

    // Comes after parsing, so a 502 with an HTML page reports a parse failure, not the status.
    if (status < 200 || status > 299)
        return Error("폴리시 서버 오류 " + std::to_string(status) + ": " +
                     json::dump_replacing(reply));
    // Short-circuiting keeps the lookup from running on a non-object or a missing key.
    if (!reply.is_object() || !reply.contains("text") || !reply["text"].is_string())
        return Error("응답에 text 없음: " + json::dump_replacing(reply));
    return std::string(text::trim(reply["text"].get_ref<const std::string&>()));
}

}  // namespace quillet::output
