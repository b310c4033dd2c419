#include "output/polish_reply.h"

#include <algorithm>

#include "core/json.h"
#include "core/text.h"

namespace quillet::output {

namespace {

// Printing a value recurses once per level; a reply nested this deep is refused before.
constexpr std::size_t MAX_REPLY_DEPTH = 512;

[[nodiscard]] std::size_t nesting_depth(std::string_view body) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : body) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

ErrorOr<std::string> read_polish_reply(int status, std::string_view body) {
    if (nesting_depth(body) > MAX_REPLY_DEPTH)
        return Error("폴리시 응답 파싱 실패",
                     "reply nested deeper than " + std::to_string(MAX_REPLY_DEPTH) + " levels");
    auto parsed = json::parse(body);
    if (parsed.is_error())
        return Error("폴리시 응답 파싱 실패", parsed.release_error());
    const json::Json reply = parsed.release_value();

    if (status < 200 || status > 299)
        return Error("폴리시 서버 오류 " + std::to_string(status) + ": " +
                     json::dump_replacing(reply));
    if (!reply.is_object() || !reply.contains("text") || !reply["text"].is_string())
        return Error("응답에 text 없음: " + json::dump_replacing(reply));
    return std::string(text::trim(reply["text"].get_ref<const std::string&>()));
}

}  // namespace quillet::output
