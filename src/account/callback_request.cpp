/*
 * Takes a raw browser request and returns its target only when the path is exactly "/callback" and
 * the query carries the expected state; each refusal looks the same to the caller.
 */
#include "account/callback_request.h"

#include "account/percent_encoding.h"
#include "core/text.h"

namespace quillet::account {

std::optional<std::string> callback_target(std::string_view request, std::string_view state) {
    const auto line_end = request.find('\n');
    if (line_end == std::string_view::npos)
        return std::nullopt;
    // This string owns the cleaned text. The words taken below are views into it, so the accepted
    // target is copied before returning.
    const std::string line = text::replace_invalid_utf8(request.substr(0, line_end));
    // The second item of the first line, split at white space.
    std::string_view rest = line;
    auto skip_space = [&] {
        while (!rest.empty() &&
               (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r'))
            rest.remove_prefix(1);
    };
    auto take_word = [&] {
        skip_space();
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\r')
            ++end;
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        return word;
    };
    (void)take_word();
    const std::string_view target = take_word();
    // Without a "?" the whole target is compared, so a bare "/callback" passes here and is refused
    // below for want of a state.
    if (target.substr(0, target.find('?')) != "/callback")
        return std::nullopt;
    const auto received_state = query_parameter(target, "state");
    // An empty expected state is refused outright, since it would equal the empty value of
    // "state=".
    if (!received_state || state.empty() || *received_state != state)
        return std::nullopt;
    return std::string(target);
}

}  // namespace quillet::account
