/*
 * Settles a period held back at the end of a token, by the next word, by enough silence or by the
 * end of the stream. silence_check and end_flush clear the pending period and record "." as the
 * last character, so it is settled once; next_word_decision only returns a verdict and leaves the
 * state to its caller.
 */
#include "stt/period_rules.h"

#include <limits>

#include "core/text.h"

namespace quillet::stt {

// Only the two delete kinds are listed, so a kind added later counts as kept until it is named
// here.
bool PeriodDecision::keeps_period() const {
    return kind != PeriodDecisionKind::DeleteGap && kind != PeriodDecisionKind::DeleteAfterSymbol;
}

std::string PeriodDecision::log_text() const {
    switch (kind) {
        case PeriodDecisionKind::KeepGap:
            return "마침표 유지(간격 " + std::to_string(gap_ms) + "ms)";
        case PeriodDecisionKind::DeleteGap:
            return "마침표 삭제(간격 " + std::to_string(gap_ms) + "ms)";
        case PeriodDecisionKind::KeepSilence:
            return "마침표 유지(무음)";
        case PeriodDecisionKind::KeepEnd:
            return "마침표 유지(종료)";
        case PeriodDecisionKind::KeepAttached:
            return "마침표 유지(글자에 붙음)";
        case PeriodDecisionKind::KeepNoTime:
            return "마침표 유지(시각 없음)";
        case PeriodDecisionKind::DeleteAfterSymbol:
            return "마침표 삭제(부호 뒤)";
    }
    return {};
}

bool is_period_dropping_symbol(char32_t c) {
    return c == U'!' || c == U',' || c == U'?' || c == U'\u3001' || c == U'\uFF0C';
}

PeriodDecision next_word_decision(const PendingPeriod& pending, const SttToken& next) {
    // Undecodable bytes (or an empty text, which callers never pass) count as a glued word.
    auto first = text::decode_utf8(next.text, 0);
    // A token without leading white space continues the text directly, as "14" does after "3.", so
    // its period stays whatever the times say.
    if (!first || !text::is_white_space(first->code_point))
        return {PeriodDecisionKind::KeepAttached};
    if (!pending.end_ms || !next.start_ms)
        return {PeriodDecisionKind::KeepNoTime};
    // The times are unsigned: a word starting at 900 after a period ending at 1000 would wrap to a
    // huge gap, so overlap counts as 0 and drops the period.
    const std::uint64_t gap =
        *next.start_ms > *pending.end_ms ? *next.start_ms - *pending.end_ms : 0;
    // For a period ending at 5000, a word at 5799 drops it and one at 5800 keeps it.
    return gap < PERIOD_KEEP_GAP_MS ? PeriodDecision::delete_gap(gap)
                                    : PeriodDecision::keep_gap(gap);
}

std::optional<PeriodResolution> silence_check(PeriodState& state, std::uint64_t audio_clock) {
    if (!state.pending)
        return std::nullopt;
    // With an end of 2000 the period is released once the clock reaches 3200; without an end time,
    // 1200 is enough.
    const std::uint64_t end = state.pending->end_ms.value_or(0);
    // An end time near the top of the range would wrap; such a period waits for the end flush.
    if (end > std::numeric_limits<std::uint64_t>::max() - PERIOD_SILENCE_MS ||
        audio_clock < end + PERIOD_SILENCE_MS)
        return std::nullopt;
    state.pending.reset();
    state.last_char = U'.';
    return PeriodResolution{".", {PeriodDecisionKind::KeepSilence}};
}

std::optional<PeriodResolution> end_flush(PeriodState& state) {
    if (!state.pending)
        return std::nullopt;
    state.pending.reset();
    state.last_char = U'.';
    return PeriodResolution{".", {PeriodDecisionKind::KeepEnd}};
}

}  // namespace quillet::stt
