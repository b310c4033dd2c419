#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "stt/period_rules.h"
#include "stt/tokens.h"
#include "stt/transcript_update.h"

namespace quillet::stt {

struct AssembledFinals {
    std::string text;
    std::vector<PeriodDecision> decisions;  // in the order they were taken
};

// Concatenates the final tokens' texts (no separator: tokens carry their own spacing),
// settling a held period against each following word and holding back a new one when a
// token ends with a single ".". A period still held at the end stays in the state.
[[nodiscard]] AssembledFinals assemble_finals(PeriodState& state,
                                              const std::vector<SttToken>& finals);

// Settles a held period against the first interim token (nullptr when there is none):
// "." or an empty text with the decision. Nothing, and the state untouched, when no period
// is held or that token's text is empty.
[[nodiscard]] std::optional<PeriodResolution> resolve_by_interim(PeriodState& state,
                                                                 const SttToken* first_interim);

// Everything one server message's "tokens" member produces.
struct TokensMessageResult {
    TranscriptUpdate update;             // sent even when both texts are empty
    std::vector<std::string> log_lines;  // one application-log line per period decision, in order
    bool heard_speech = false;           // a usable token arrived: refresh the last speech time
};

// Parse, assemble the finals, resolve by the first interim, join the interim texts.
// Nothing when "tokens" is not a list: the member is then ignored and no update is sent.
[[nodiscard]] std::optional<TokensMessageResult> assemble_tokens_message(PeriodState& state,
                                                                         const json::Json& tokens);

}  // namespace quillet::stt
