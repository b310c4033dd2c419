#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::text {

// The Unicode White_Space property (tab, line breaks, space, NEL, no-break spaces,
// the typographic spaces, the line and paragraph separators, the ideographic space).
[[nodiscard]] bool is_white_space(char32_t code_point);

// The characters that end a line: line feed, carriage return, NEL.
[[nodiscard]] bool is_line_break(char32_t code_point);

// A character typing can enter: any but the control characters, except tab and line breaks.
[[nodiscard]] bool is_typeable(char32_t code_point);

// Decodes the UTF-8 sequence starting at `offset`; returns the code point and its
// length in bytes, or nothing when the bytes there are not valid UTF-8.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};
[[nodiscard]] std::optional<Decoded> decode_utf8(std::string_view text, std::size_t offset);

// "U+D55C": how messages name a character without quoting it.
[[nodiscard]] std::string code_point_name(char32_t code_point);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text);

// White space removed at both ends (Unicode white space; invalid bytes are kept).
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);

// True when the text is empty or white space only.
[[nodiscard]] bool is_blank(std::string_view text);

// ASCII letters case-folded; every other byte unchanged (codes, key names).
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

// Number of code points (an invalid byte counts as one).
[[nodiscard]] std::size_t char_count(std::string_view text);

}  // namespace quillet::text
