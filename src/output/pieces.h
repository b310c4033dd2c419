#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace quillet::output {

// Pause per character of a word, and the most that the pauses of one job may add up to.
inline constexpr std::chrono::milliseconds PAUSE_PER_CHARACTER{25};
inline constexpr std::chrono::milliseconds PAUSE_BUDGET{600};

// The text cut before every white-space character that follows a non-white-space one, so
// each piece is a run of white space followed by one word. Views into `text`.
[[nodiscard]] std::vector<std::string_view> cut_pieces(std::string_view text);

// Characters of a piece that are not white space, and at least 1.
[[nodiscard]] std::size_t piece_weight(std::string_view piece);

// The pause after each piece but the last (so one fewer than pieces, none for a single
// piece): weight × 25 ms, scaled down evenly when the sum would pass 0.6 s.
[[nodiscard]] std::vector<std::chrono::nanoseconds> piece_pauses(
    std::span<const std::string_view> pieces);

}  // namespace quillet::output
