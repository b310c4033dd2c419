#include "core/text.h"

#include <cstdio>

namespace quillet::text {

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // U+200B, the zero-width space just past this range, does not count as white space.
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_line_break(char32_t code_point) {
    return code_point == U'\n' || code_point == U'\r' || code_point == 0x85;
}

bool is_typeable(char32_t code_point) {
    // Line breaks are let through first because NEL (0x85) lies inside the 0x7F to 0x9F range
    // refused below.
    if (code_point == U'\t' || is_line_break(code_point))
        return true;
    return code_point >= 0x20 && !(code_point >= 0x7F && code_point <= 0x9F);
}

// For C3 A9 the lead gives length 2 and the bits 0x03; shifting them by 6 and adding 0x29 yields
// 0xE9.
std::optional<Decoded> decode_utf8(std::string_view text, std::size_t offset) {
    if (offset >= text.size())
        return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return Decoded{lead, 1};
    std::size_t length;
    char32_t code_point;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (offset + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    // Refuses overlong forms (C0 80 would give 0, below the minimum 0x80), surrogates, and values
    // past the Unicode range, such as F5 80 80 80, whose lead passes the mask test above.
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return std::nullopt;
    return Decoded{code_point, length};
}

// Expects a valid code point, as nothing is checked here. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        if (auto decoded = decode_utf8(text, offset)) {
            out.append(text.substr(offset, decoded->length));
            offset += decoded->length;
        } else {
            append_utf8(out, U'\uFFFD');
            // Moves one byte only, so a cut-off E2 82 becomes two U+FFFD, and a valid character
            // right after a bad byte survives.
            ++offset;
        }
    }
    return out;
}

std::string_view trim_start(std::string_view text) {
    std::size_t offset = 0;
    while (auto decoded = decode_utf8(text, offset)) {
        if (!is_white_space(decoded->code_point))
            break;
        offset += decoded->length;
    }
    return text.substr(offset);
}

std::string_view trim_end(std::string_view text) {
    // Walk forward, remembering where the last non-white character ended.
    std::size_t end = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto decoded = decode_utf8(text, offset);
        const std::size_t length = decoded ? decoded->length : 1;
        // For "a b" followed by two spaces, end becomes 1, then 3, and stays there, which keeps
        // the inner space. Blank text leaves it at 0.
        if (!decoded || !is_white_space(decoded->code_point))
            end = offset + length;
        offset += length;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
    return trim_start(text).empty();
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Bytes of multi-byte characters are 0x80 or above and never match, so UTF-8 text stays
        // intact.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); ++count) {
        auto decoded = decode_utf8(text, offset);
        offset += decoded ? decoded->length : 1;
    }
    return count;
}

std::string code_point_name(char32_t code_point) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
    return name;
}

}  // namespace quillet::text
