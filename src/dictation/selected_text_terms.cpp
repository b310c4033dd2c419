/*
 * Turns selected text into a settings term. The selection is first checked against the stored
 * terms, then the settings are loaded again, checked once more and written; the helpers decide,
 * while TermStore does the reading and writing. The result tells the caller whether the press was
 * used up and carries the line to log.
 */
#include "dictation/selected_text_terms.h"

#include <algorithm>

#include "core/text.h"
#include "settings/config_store.h"

namespace quillet::dictation {

namespace {

bool has_line_break(std::string_view text) {
    // A carriage return breaks the one-term-per-line list as much as a line feed does.
    return text.find_first_of("\n\r") != std::string_view::npos;
}

// Expects `term` trimmed already. The match is exact, so terms that differ only in case can both
// be listed.
bool already_listed(std::string_view term, const std::vector<std::string>& terms) {
    return std::any_of(terms.begin(), terms.end(), [term](const std::string& existing) {
        return text::trim(existing) == term;
    });
}

}  // namespace

std::optional<std::string> selected_term_candidate(std::string_view selection,
                                                   const std::vector<std::string>& terms) {
    const std::string_view term = text::trim(selection);
    if (term.empty() || has_line_break(term) || text::char_count(term) > TERM_MAX_CHARS)
        return std::nullopt;
    if (already_listed(term, terms))
        return std::nullopt;
    // The view points into the caller's selection, so the result is copied out.
    return std::string(term);
}

std::optional<std::string> append_selected_term(settings::Config& fresh,
                                                std::string_view selection) {
    const std::string_view term = text::trim(selection);
    // Length and line breaks are not tested here; register_selection_as_term has already passed
    // the same selection through selected_term_candidate.
    if (term.empty() || already_listed(term, fresh.terms))
        return std::nullopt;
    fresh.terms.emplace_back(term);
    return std::string(term);
}

std::string term_registered_log(std::string_view term) {
    return "단어 등록(선택): " + std::string(term);
}

std::string term_write_failed_log(const settings::ConfigError& error) {
    return "단어 등록 실패: " + error.text();
}

std::string term_registered_notice(std::string_view term) {
    return "단어 등록: " + std::string(term);
}

TermStore TermStore::settings_file() {
    return TermStore{
        .load = [] { return settings::load_config_or_default(); },
        .write = [](const settings::Config& config) { return settings::write_config(config); },
    };
}

SelectedTermResult register_selection_as_term(std::string_view selection, const TermStore& store) {
    if (!selected_term_candidate(selection, store.load().terms))
        return {};
    settings::Config fresh = store.load();
    auto term = append_selected_term(fresh, selection);
    // Empty when the same term was saved between the two loads; the press then counts as NotATerm
    // and nothing is written.
    if (!term)
        return {};
    auto written = store.write(fresh);
    if (written.is_error()) {
        return SelectedTermResult{.outcome = SelectedTermOutcome::WriteFailed,
                                  .log_text = term_write_failed_log(written.error())};
    }
    return SelectedTermResult{.outcome = SelectedTermOutcome::Registered,
                              .term = *term,
                              .log_text = term_registered_log(*term)};
}

}  // namespace quillet::dictation
