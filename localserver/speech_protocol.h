#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::localserver {

// What the stand-in reads of a session's configuration frame.
struct SpeechConfig {
    std::vector<std::string> language_hints;
    std::vector<std::string> terms;
    int sample_rate = 16000;
};

// The configuration frame, or why it is not one.
struct ParsedConfig {
    std::optional<SpeechConfig> config;
    std::string error;
};
[[nodiscard]] ParsedConfig parse_speech_config(std::string_view text);

// The recogniser knows English only; hints without it are refused (no hints: anything goes).
[[nodiscard]] bool hints_allow_english(const std::vector<std::string>& hints);

struct RecognizedWord {
    std::string text;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

// {"tokens":[...]} with the words of an ended utterance as final tokens: a space before every
// word but the session's very first, and a period after the utterance's last word (its pause
// to the next word decides whether the client keeps it).
[[nodiscard]] std::string final_tokens_frame(const std::vector<RecognizedWord>& words,
                                             bool session_has_text);
// {"tokens":[...]} with the hypothesis so far as one token that is not final.
[[nodiscard]] std::string interim_tokens_frame(std::string_view hypothesis, bool session_has_text);

[[nodiscard]] std::string error_frame(std::string_view code, std::string_view message);
[[nodiscard]] std::string finished_frame();

}  // namespace quillet::localserver
