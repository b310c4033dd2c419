/*
 * Cuts text into pieces of leading white space plus a word, and works out how long to pause
 * between them. Cutting and weighing share one character walk, so both agree on what white space
 * is, and the weights then set the pauses.
 */
#include "output/pieces.h"

#include "core/text.h"

namespace quillet::output {

namespace {

// Walks the text character by character; bytes that are not valid UTF-8 count as one
// non-white-space character each.
template <typename Visit>
void for_each_character(std::string_view text, Visit visit) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto decoded = text::decode_utf8(text, offset);
        const std::size_t length = decoded ? decoded->length : 1;
        visit(offset, decoded && text::is_white_space(decoded->code_point));
        offset += length;
    }
}

}  // namespace

// The pieces joined in order give back the text exactly. "a  b" becomes "a" and "  b": the first
// blank cuts, the second follows white space and does not. A trailing blank becomes a piece of its
// own.
std::vector<std::string_view> cut_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    bool after_word = false;
    for_each_character(text, [&](std::size_t offset, bool white) {
        if (white && after_word && offset > start) {
            pieces.push_back(text.substr(start, offset - start));
            start = offset;
        }
        after_word = !white;
    });
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

std::size_t piece_weight(std::string_view piece) {
    std::size_t weight = 0;
    for_each_character(piece, [&](std::size_t, bool white) {
        if (!white)
            ++weight;
    });
    // A piece of white space alone still earns one character's pause.
    return weight == 0 ? 1 : weight;
}

std::vector<std::chrono::nanoseconds> piece_pauses(std::span<const std::string_view> pieces) {
    std::vector<std::chrono::nanoseconds> pauses;
    // Also guards the size() - 1 below, which would wrap around for an empty span.
    if (pieces.size() < 2)
        return pauses;
    using Seconds = std::chrono::duration<double>;
    const double per_character = Seconds(PAUSE_PER_CHARACTER).count();
    std::vector<double> base;
    base.reserve(pieces.size() - 1);
    double sum = 0;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        base.push_back(static_cast<double>(piece_weight(pieces[i])) * per_character);
        sum += base.back();
    }
    const double budget = Seconds(PAUSE_BUDGET).count();
    // Three pauses of 10 characters each are 250 ms apiece, 750 ms in sum; the scale is 600 / 750
    // = 0.8, so each becomes 200 ms.
    const double scale = sum > budget ? budget / sum : 1.0;
    pauses.reserve(base.size());
    for (double seconds : base)
        pauses.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(seconds * scale)));
    return pauses;
}

}  // namespace quillet::output
