/*
 * Percent-encodes bytes, and reads one named parameter out of a request target. The two are not
 * inverses: encoding covers every byte outside the unreserved set, while reading turns back three
 * escapes and leaves other "%" sequences as they stand.
 */
#include "account/percent_encoding.h"

namespace quillet::account {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Builds a new text rather than replacing in place: g++ 12 reports the in-place replace as an
// overflowing copy once it is inlined (a false positive of its -Wstringop-overflow).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    // The view moves past each match, so inserted text is not searched again. `from` must not be
    // empty: it would match at 0 forever.
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
        out.append(text.substr(0, at));
        out.append(to);
        text.remove_prefix(at + from.size());
    }
    out.append(text);
    return out;
}

}  // namespace

std::string percent_encode(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Plain char may be signed, and a negative value would index outside the table. Byte 0xEC
        // gives digits 14 and 12, so "%EC".
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (true) {
        const auto amp = query.find('&');
        // On the last piece `amp` is npos and substr takes all that is left. "state=" yields an
        // empty string, not nothing.
        const std::string_view piece = query.substr(0, amp);
        const auto equals = piece.find('=');
        if (equals != std::string_view::npos && piece.substr(0, equals) == name) {
            std::string value = replace_all(piece.substr(equals + 1), "%20", " ");
            value = replace_all(value, "%2F", "/");
            return replace_all(value, "%3A", ":");
        }
        if (amp == std::string_view::npos)
            return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace quillet::account
