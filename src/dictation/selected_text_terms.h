#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"
#include "settings/config_error.h"

// A hotkey press with text selected in the focused field adds that text to the settings'
// `terms` instead of toggling dictation, when it makes a plausible term.
namespace quillet::dictation {

inline constexpr std::size_t TERM_MAX_CHARS = 40;

inline constexpr std::string_view TERM_WRITE_FAILED_NOTICE =
    "단어를 등록하지 못했어요. 설정에서 직접 적어 주세요.";

// The trimmed selection when it can become a term: not blank, no line break, at most 40
// characters, and not equal to any of `terms` (each trimmed before comparing).
[[nodiscard]] std::optional<std::string> selected_term_candidate(
    std::string_view selection, const std::vector<std::string>& terms);

// Appends the trimmed selection to a freshly read record after checking it again for
// blankness and duplicates; the term appended, or nothing when the record already has it.
[[nodiscard]] std::optional<std::string> append_selected_term(settings::Config& fresh,
                                                              std::string_view selection);

// "단어 등록(선택): {term}"
[[nodiscard]] std::string term_registered_log(std::string_view term);
// "단어 등록 실패: {error}"
[[nodiscard]] std::string term_write_failed_log(const settings::ConfigError& error);
// "단어 등록: {term}", the notice shown the first time in a process.
[[nodiscard]] std::string term_registered_notice(std::string_view term);

// How the settings are read and written; the settings file in the program, fakes in tests.
struct TermStore {
    std::function<settings::Config()> load;
    std::function<settings::ConfigErrorOr<void>(const settings::Config&)> write;

    [[nodiscard]] static TermStore settings_file();
};

enum class SelectedTermOutcome {
    NotATerm,     // the press toggles dictation as usual
    Registered,   // log, notice on first time, tray image swap; no toggle
    WriteFailed,  // log, failure notice with the open-settings action; no toggle
};

struct SelectedTermResult {
    SelectedTermOutcome outcome = SelectedTermOutcome::NotATerm;
    std::string term;      // Registered
    std::string log_text;  // the line to log (Registered, WriteFailed)
};

// Checks the selection against the settings, then reads them again right before the write
// so a save made in between is not lost.
[[nodiscard]] SelectedTermResult register_selection_as_term(std::string_view selection,
                                                            const TermStore& store);

}  // namespace quillet::dictation
