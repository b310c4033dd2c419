/*
 * Offers two text operations that work on bytes in memory and keep nothing between calls. One
 * tidies spacing, capitals and the closing period in a single pass; the other splits a document
 * into words, tallies them without regard to case, then filters and ranks them. Bytes from 0x80 up
 * count as parts of words in both, so multi-byte UTF-8 characters are not split.
 */
#include "text_services.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>

namespace quillet::localserver {

namespace {

bool is_ascii_letter(unsigned char c) {
    return std::isalpha(c) != 0;
}

// Words that carry no vocabulary of their own.
constexpr std::array<std::string_view, 40> COMMON = {
    "the",  "and",  "for",  "that", "this", "with", "from", "are",   "was",   "were",
    "will", "have", "has",  "had",  "not",  "but",  "you",  "your",  "our",   "their",
    "its",  "they", "she",  "his",  "her",  "can",  "all",  "any",   "one",   "two",
    "into", "over", "more", "most", "such", "than", "then", "there", "which", "when"};

std::string lower(std::string_view word) {
    std::string out(word);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool word_character(unsigned char c) {
    // Bytes of multi-byte UTF-8 characters belong to words too (Korean terms).
    return c >= 0x80 || std::isalnum(c) || c == '-' || c == '_' || c == '+' || c == '#' || c == '.';
}

}  // namespace

// A space is held back until the next character arrives, which drops leading and trailing blanks:
// "  hello   world. it works " becomes "Hello world. It works."
std::string polish_locally(std::string_view text) {
    std::string out;
    bool sentence_start = true;
    bool pending_space = false;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t') {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out += ' ';
            pending_space = false;
        }
        // Quotes and brackets leave the flag set, so the letter after an opening quote is still
        // capitalised. A digit or non-ASCII byte clears it: in "3 apples" the "a" stays small.
        if (sentence_start && is_ascii_letter(c)) {
            out += static_cast<char>(std::toupper(c));
            sentence_start = false;
            continue;
        }
        if (c == '.' || c == '!' || c == '?' || c == '\n')
            sentence_start = true;
        else if (c >= 0x80 || std::isalnum(c))
            sentence_start = false;
        out += static_cast<char>(c);
    }
    if (!out.empty()) {
        const unsigned char last = static_cast<unsigned char>(out.back());
        if (std::isalnum(last) || last >= 0x80)
            out += '.';
    }
    return out;
}

std::vector<std::string> extract_terms(std::string_view document, std::size_t limit) {
    struct Seen {
        std::string text;
        std::size_t count = 0;
        std::size_t first = 0;
        bool capitalised = false;
    };
    // Keyed by the lower-cased word, so "Kafka" and "kafka" share one entry that keeps the
    // spelling seen first.
    std::unordered_map<std::string, Seen> words;
    std::size_t order = 0;
    for (std::size_t i = 0; i < document.size();) {
        if (!word_character(static_cast<unsigned char>(document[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < document.size() && word_character(static_cast<unsigned char>(document[end])))
            ++end;
        std::string_view word = document.substr(i, end - i);
        // Advancing before the trimming and the skips below guarantees progress whichever of them
        // applies.
        i = end;
        // Dots and hyphens matter only inside a word: "Node.js." becomes "Node.js", and "..."
        // becomes empty and is dropped by the length check.
        while (!word.empty() && (word.back() == '.' || word.back() == '-'))
            word.remove_suffix(1);
        while (!word.empty() && (word.front() == '.' || word.front() == '-'))
            word.remove_prefix(1);
        // The length is in bytes, so a single Korean syllable, three bytes in UTF-8, passes.
        if (word.size() < 2)
            continue;
        const std::string key = lower(word);
        if (std::find(COMMON.begin(), COMMON.end(), key) != COMMON.end())
            continue;
        auto [entry, added] = words.try_emplace(key);
        if (added) {
            entry->second.text = std::string(word);
            entry->second.first = order++;
        }
        ++entry->second.count;
        // One capitalised occurrence anywhere is enough, even when the stored spelling is
        // lower-case.
        entry->second.capitalised |= std::isupper(static_cast<unsigned char>(word.front())) != 0;
    }
    std::vector<Seen> chosen;
    for (auto& [key, seen] : words) {
        if (seen.capitalised || seen.count >= 2)
            chosen.push_back(seen);
    }
    // The map's order is unspecified, but `first` is unique to each entry, so the result is the
    // same on every run. "docker Kafka docker" gives "docker" (2), then "Kafka" (1).
    std::sort(chosen.begin(), chosen.end(), [](const Seen& a, const Seen& b) {
        return a.count != b.count ? a.count > b.count : a.first < b.first;
    });
    std::vector<std::string> terms;
    for (const auto& seen : chosen) {
        if (terms.size() == limit)
            break;
        terms.push_back(seen.text);
    }
    return terms;
}

}  // namespace quillet::localserver
