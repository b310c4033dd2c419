/*
 * Builds the text to type from recognised tokens, holding back a period that ends a final token
 * until what follows shows whether to keep it. The held period and the last character live in
 * PeriodState, so both carry over from one message to the next. Final tokens are worked through
 * first, then the first interim token may settle a period still held. The session's silence check
 * and end flush use the same state.
 */
#include "stt/transcript_assembly.h"

#include <string_view>

#include "core/text.h"

namespace quillet::stt {

namespace {

// The last code point of a non-empty text; undecodable bytes read as U+FFFD, which is no symbol.
char32_t last_code_point(std::string_view text) {
    // Needs a non-empty text: size() - 1 would wrap around on an empty one.
    std::size_t start = text.size() - 1;
    // Step back over at most three continuation bytes to the sequence's lead byte.
    for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
         ++i)
        --start;
    auto decoded = text::decode_utf8(text, start);
    // The sequence must reach the text's end. For "a" followed by a stray 0x80, decoding at "a"
    // covers one byte of two, so U+FFFD is returned.
    if (!decoded || start + decoded->length != text.size())
        return U'\uFFFD';
    return decoded->code_point;
}

}  // namespace

AssembledFinals assemble_finals(PeriodState& state, const std::vector<SttToken>& finals) {
    AssembledFinals out;
    for (const auto& token : finals) {
        if (token.text.empty())
            continue;
        // Settled before this token's text is added, so that a kept period lands ahead of it:
        // "Hi." then " there" gives "Hi", then ".", then " there".
        if (state.pending) {
            const PeriodDecision decision = next_word_decision(*state.pending, token);
            state.pending.reset();
            if (decision.keeps_period()) {
                out.text += '.';
                state.last_char = U'.';
            }
            out.decisions.push_back(decision);
        }

        const std::string_view piece = token.text;
        // A run of periods (an ellipsis) is the speaker's, typed as it is.
        if (!piece.ends_with('.') || piece.ends_with("..")) {
            out.text += piece;
            state.last_char = last_code_point(piece);
            continue;
        }
        const std::string_view body = piece.substr(0, piece.size() - 1);
        // A token that is only "." has no body; last_char then still describes the text before it,
        // perhaps from an earlier message.
        if (!body.empty()) {
            out.text += body;
            state.last_char = last_code_point(body);
        }
        if (state.last_char && is_period_dropping_symbol(*state.last_char))
            out.decisions.push_back({PeriodDecisionKind::DeleteAfterSymbol});
        else
            state.pending = PendingPeriod{token.end_ms};
    }
    return out;
}

std::optional<PeriodResolution> resolve_by_interim(PeriodState& state,
                                                   const SttToken* first_interim) {
    // Without interim text the period stays pending for a later call.
    if (!first_interim || first_interim->text.empty() || !state.pending)
        return std::nullopt;
    const PeriodDecision decision = next_word_decision(*state.pending, *first_interim);
    state.pending.reset();
    if (!decision.keeps_period())
        return PeriodResolution{"", decision};
    // The period goes out as final text, so it becomes the last character; the interim text does
    // not.
    state.last_char = U'.';
    return PeriodResolution{".", decision};
}

std::optional<TokensMessageResult> assemble_tokens_message(PeriodState& state,
                                                           const json::Json& tokens) {
    auto parsed = parse_tokens(tokens);
    if (!parsed)
        return std::nullopt;

    TokensMessageResult result;
    result.heard_speech = !parsed->empty();
    if (!parsed->empty()) {
        AssembledFinals finals = assemble_finals(state, parsed->finals);
        result.update.final_text = std::move(finals.text);
        for (const auto& decision : finals.decisions)
            result.log_lines.push_back(decision.log_text());
    }
    const SttToken* first_interim = parsed->interims.empty() ? nullptr : &parsed->interims.front();
    // Runs after the finals because the last of them may have just left a period pending: final
    // "Done." with interim " Next" gives "Done" and, if kept, "." right behind it.
    if (auto resolved = resolve_by_interim(state, first_interim)) {
        result.log_lines.push_back(resolved->decision.log_text());
        result.update.final_text += resolved->text;
    }
    for (const auto& token : parsed->interims)
        result.update.interim_text += token.text;
    return result;
}

}  // namespace quillet::stt
