#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet::services::update {

// Release notes mark a required update by starting with "[필수]".
inline constexpr std::string_view URGENT_MARKER = "[필수]";

// True when the notes, after leading white space, begin with the urgent marker.
[[nodiscard]] bool is_urgent(std::string_view notes);

// One entry per non-empty line: trimmed, without urgent markers or a leading bullet run
// ("*", "•", "-"). Lines end at line feeds; a carriage return before one is dropped.
[[nodiscard]] std::vector<std::string> notes_list(std::string_view notes);

}  // namespace quillet::services::update
