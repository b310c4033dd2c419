#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "stt/tokens.h"

namespace quillet::stt {

// A pause of at least this long after a period keeps it; a shorter one drops it.
inline constexpr std::uint64_t PERIOD_KEEP_GAP_MS = 800;
// Audio sent past a held period's end without a following word settles it as kept.
inline constexpr std::uint64_t PERIOD_SILENCE_MS = 1200;

// A period held back at the end of a final token, waiting for the next word.
struct PendingPeriod {
    std::optional<std::uint64_t> end_ms;  // that token's end time, when the server gave one

    bool operator==(const PendingPeriod&) const = default;
};

// One per STT connection; a reconnection starts from a fresh state.
struct PeriodState {
    std::optional<PendingPeriod> pending;
    // The last character emitted into final text (a held period is not emitted).
    std::optional<char32_t> last_char;
};

enum class PeriodDecisionKind : std::uint8_t {
    KeepGap,
    DeleteGap,
    KeepSilence,
    KeepEnd,
    KeepAttached,
    KeepNoTime,
    DeleteAfterSymbol,
};

// How a held (or symbol-following) period was settled; gap_ms is set for the two gap kinds.
struct PeriodDecision {
    PeriodDecisionKind kind;
    std::uint64_t gap_ms = 0;

    static constexpr PeriodDecision keep_gap(std::uint64_t gap) {
        return {PeriodDecisionKind::KeepGap, gap};
    }
    static constexpr PeriodDecision delete_gap(std::uint64_t gap) {
        return {PeriodDecisionKind::DeleteGap, gap};
    }

    // Whether the period is typed.
    [[nodiscard]] bool keeps_period() const;
    // The application-log line for this decision, e.g. "마침표 삭제(간격 500ms)".
    [[nodiscard]] std::string log_text() const;

    bool operator==(const PeriodDecision&) const = default;
};

// A settled period: its text ("." when kept, empty when dropped) and why.
struct PeriodResolution {
    std::string text;
    PeriodDecision decision;
};

// "!", ",", "?", "、", "，": a period right after one of these is dropped.
[[nodiscard]] bool is_period_dropping_symbol(char32_t c);

// The session's audio clock: samples × 1000 / 16000, fraction dropped (without overflow).
[[nodiscard]] constexpr std::uint64_t audio_clock_ms(std::uint64_t samples_sent) {
    return samples_sent / 16;
}

// Decides a held period from the token that follows it: a token glued to the period keeps
// it; otherwise the pause between the period's end and the token's start decides.
[[nodiscard]] PeriodDecision next_word_decision(const PendingPeriod& pending, const SttToken& next);

// Called on every 100 ms tick: a held period followed by 1200 ms of sent audio and no word
// is kept ("." with KeepSilence). A period without end time counts from 0.
[[nodiscard]] std::optional<PeriodResolution> silence_check(PeriodState& state,
                                                            std::uint64_t audio_clock);

// Called when the server reports the end of the stream: a held period is kept.
[[nodiscard]] std::optional<PeriodResolution> end_flush(PeriodState& state);

}  // namespace quillet::stt
