#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::localserver {

// The stand-in's "polish": runs of spaces collapsed, the first letter of each sentence upper-
// cased, and a period at the end when the text ends in a letter or digit. Deterministic, no
// language model.
[[nodiscard]] std::string polish_locally(std::string_view text);

// Candidate terms of a document: words (letters, digits, "-", "_", "+", "#", ".") that start
// with a capital letter or occur at least twice, without the most common English words, most
// frequent first (ties in order of first appearance), at most `limit`.
[[nodiscard]] std::vector<std::string> extract_terms(std::string_view document,
                                                     std::size_t limit = 50);

}  // namespace quillet::localserver
