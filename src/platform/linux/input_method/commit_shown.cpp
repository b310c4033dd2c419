/*
 * Tries to read a reported cursor offset in three units and compares the text before it with the
 * commit. Each reading is first turned into a byte offset by walking the decoded characters; one
 * that does not land on a character boundary within the text is dropped. Nothing is kept between
 * calls.
 */
#include "platform/linux/input_method/commit_shown.h"

#include <optional>
#include <string>

#include "core/text.h"

namespace quillet::platform::linux_desktop::input_method {

namespace {

// Whether the text before the cursor ends as the commit leaves it.
bool ends_as_committed(std::string_view before_cursor, std::string_view commit) {
    if (const auto line_break = commit.find_last_of('\n'); line_break != std::string_view::npos) {
        // The line begins within the commit.
        const std::string_view line = commit.substr(line_break + 1);
        // The whole last line must match: after "a\nbc", both "bc" and "x\nbc" pass but "xbc" does
        // not. A commit ending in a line break needs an empty line here.
        return before_cursor.ends_with(line) &&
               (before_cursor.size() == line.size() ||
                before_cursor[before_cursor.size() - line.size() - 1] == '\n');
    }
    // A report cut short, such as "llo" for "hello", still counts; an empty one shows nothing.
    if (before_cursor.size() < commit.size())
        return !before_cursor.empty() && commit.ends_with(before_cursor);
    return before_cursor.ends_with(commit);
}

// The byte offset at which `cursor` units of `unit_size` end; none past the text's end or inside
// a character.
std::optional<std::size_t> offset_of(std::string_view text, unsigned cursor,
                                     unsigned (*unit_size)(char32_t, std::size_t)) {
    std::size_t offset = 0;
    unsigned units = 0;
    while (units < cursor) {
        if (offset >= text.size())
            return std::nullopt;
        const auto decoded = text::decode_utf8(text, offset);
        if (!decoded)
            return std::nullopt;
        units += unit_size(decoded->code_point, decoded->length);
        offset += decoded->length;
    }
    // A wide character can overshoot: cursor 1 in bytes falls inside the two-byte "é".
    if (units != cursor)
        return std::nullopt;
    return offset;
}

unsigned characters(char32_t, std::size_t) { return 1; }
unsigned bytes(char32_t, std::size_t length) { return static_cast<unsigned>(length); }
unsigned utf16_units(char32_t c, std::size_t) { return c > 0xFFFF ? 2 : 1; }

}  // namespace

bool shows_commit(std::string_view surrounding, unsigned cursor, std::string_view commit) {
    for (const auto unit : {characters, bytes, utf16_units}) {
        const auto end = offset_of(surrounding, cursor, unit);
        if (end && ends_as_committed(surrounding.substr(0, *end), commit))
            return true;
    }
    return false;
}

}  // namespace quillet::platform::linux_desktop::input_method
