/*
 * Checks the rules that decide whether a held period is typed or dropped. A decision can come from
 * the next word (next_word_decision), from enough further audio without one (silence_check) or
 * from the end of the session (end_flush). The last two work on a PeriodState and clear its
 * pending period when they settle it, so a period is settled once. Each decision also supplies the
 * text that goes to the log.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string_view>

#include "stt/period_rules.h"

namespace quillet::stt {
namespace {

// The largest time value, used to show that sums and differences do not wrap around.
constexpr std::uint64_t MAX_MS = std::numeric_limits<std::uint64_t>::max();

TEST(PeriodDecision, LogTextsAndWhetherThePeriodIsTyped) {
    struct Case {
        PeriodDecision decision;
        std::string_view log_text;
        bool keeps;
    };
    // The gap is part of the log text only for the two gap kinds; the other kinds are built from
    // the kind alone.
    const Case cases[] = {
        {PeriodDecision::keep_gap(800), "마침표 유지(간격 800ms)", true},
        {PeriodDecision::keep_gap(MAX_MS), "마침표 유지(간격 18446744073709551615ms)", true},
        {PeriodDecision::delete_gap(500), "마침표 삭제(간격 500ms)", false},
        {PeriodDecision::delete_gap(0), "마침표 삭제(간격 0ms)", false},
        {{PeriodDecisionKind::KeepSilence}, "마침표 유지(무음)", true},
        {{PeriodDecisionKind::KeepEnd}, "마침표 유지(종료)", true},
        {{PeriodDecisionKind::KeepAttached}, "마침표 유지(글자에 붙음)", true},
        {{PeriodDecisionKind::KeepNoTime}, "마침표 유지(시각 없음)", true},
        {{PeriodDecisionKind::DeleteAfterSymbol}, "마침표 삭제(부호 뒤)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.decision.log_text(), c.log_text);
        EXPECT_EQ(c.decision.keeps_period(), c.keeps) << c.log_text;
    }
}

TEST(PeriodRules, NextWordDecision) {
    struct Case {
        std::optional<std::uint64_t> period_end;
        std::string_view next_text;
        std::optional<std::uint64_t> next_start;
        std::string_view log_text;
    };
    // The text is judged before the times: without leading white space the period counts as
    // attached, even at a gap of 8000 ms or with no times at all. Only then do missing times
    // matter, and last the gap, where 800 ms is the first value that keeps. A start before the
    // period's end counts as a gap of 0, since an unsigned 400 - 1000 would wrap to a huge pause
    // and keep the period.
    const Case cases[] = {
        {1000, " 반갑습니다", 1500, "마침표 삭제(간격 500ms)"},
        {1000, " 반갑습니다", 1799, "마침표 삭제(간격 799ms)"},
        {1000, " 반갑습니다", 1800, "마침표 유지(간격 800ms)"},
        {1000, " 반갑습니다", 1000, "마침표 삭제(간격 0ms)"},
        {1000, " 반갑습니다", 400, "마침표 삭제(간격 0ms)"},  // starts before the period ends
        {0, " a", MAX_MS, "마침표 유지(간격 18446744073709551615ms)"},
        {MAX_MS, " a", 0, "마침표 삭제(간격 0ms)"},
        // Any Unicode white space starts a new word.
        {1000, "\t다음", 3000, "마침표 유지(간격 2000ms)"},
        {1000, "\u3000다음", 1100, "마침표 삭제(간격 100ms)"},
        {1000, "\u00A0다음", 1100, "마침표 삭제(간격 100ms)"},
        {1000, "\u2028다음", 1100, "마침표 삭제(간격 100ms)"},
        // Glued to the period, whatever the times say.
        {1000, "5", 1100, "마침표 유지(글자에 붙음)"},
        {1000, "다음", 9000, "마침표 유지(글자에 붙음)"},
        {std::nullopt, ".", std::nullopt, "마침표 유지(글자에 붙음)"},
        {1000, "\u200B다음", 1100, "마침표 유지(글자에 붙음)"},  // zero-width space is no blank
        {1000, "\xFF", 1100, "마침표 유지(글자에 붙음)"},
        {1000, "", 1100, "마침표 유지(글자에 붙음)"},
        // A blank but a time missing on either side.
        {std::nullopt, " 다음", 1500, "마침표 유지(시각 없음)"},
        {1000, " 다음", std::nullopt, "마침표 유지(시각 없음)"},
        {std::nullopt, " 다음", std::nullopt, "마침표 유지(시각 없음)"},
    };
    for (const auto& c : cases) {
        SttToken next{std::string(c.next_text), true, c.next_start, std::nullopt};
        EXPECT_EQ(next_word_decision(PendingPeriod{c.period_end}, next).log_text(), c.log_text)
            << "next '" << c.next_text << "'";
    }
}

TEST(PeriodRules, SilenceCheckKeepsAPeriodAfter1200msOfFurtherAudio) {
    struct Case {
        std::optional<PendingPeriod> pending;
        std::uint64_t audio_clock;
        bool fires;
    };
    // The limit is inclusive: an end of 2000 fires at 3200 but not at 3199. In 64 bits, MAX_MS +
    // 1200 would wrap to 1199, and a plain comparison with that sum would fire at nearly any
    // clock.
    const Case cases[] = {
        {std::nullopt, MAX_MS, false},
        {PendingPeriod{2000}, 0, false},
        {PendingPeriod{2000}, 3199, false},
        {PendingPeriod{2000}, 3200, true},
        {PendingPeriod{2000}, 60000, true},
        {PendingPeriod{std::nullopt}, 1199, false},  // no end time counts from 0
        {PendingPeriod{std::nullopt}, 1200, true},
        {PendingPeriod{0}, 1200, true},
        // End times near the top of the range must not wrap into an early keep.
        {PendingPeriod{MAX_MS}, 0, false},
        {PendingPeriod{MAX_MS}, MAX_MS, false},
        {PendingPeriod{MAX_MS - 1200}, MAX_MS - 1, false},
        {PendingPeriod{MAX_MS - 1200}, MAX_MS, true},
    };
    for (const auto& c : cases) {
        PeriodState state{c.pending, U'요'};
        auto resolved = silence_check(state, c.audio_clock);
        const std::string label =
            "end " + (c.pending && c.pending->end_ms ? std::to_string(*c.pending->end_ms) : "-") +
            " clock " + std::to_string(c.audio_clock);
        // This has to stop the test on a mismatch, because the lines below read the resolved
        // value.
        ASSERT_EQ(resolved.has_value(), c.fires) << label;
        if (!c.fires) {
            // A check that does not fire must leave the state untouched, since it is repeated as
            // the audio clock advances.
            EXPECT_EQ(state.pending, c.pending) << label;
            EXPECT_EQ(state.last_char, U'요') << label;
            continue;
        }
        EXPECT_EQ(resolved->text, ".");
        EXPECT_EQ(resolved->decision.log_text(), "마침표 유지(무음)");
        EXPECT_FALSE(state.pending) << label;
        // The kept period is now the last typed character, so the state has to record it for later
        // decisions about what follows.
        EXPECT_EQ(state.last_char, U'.') << label;
        EXPECT_FALSE(silence_check(state, MAX_MS)) << "fires only once; " << label;
    }
}

TEST(PeriodRules, EndFlushKeepsAHeldPeriodOnce) {
    // The outer optional says a period is held, the inner one that its end time is unknown. These
    // must stay distinct, or a period without a time would be lost at the end.
    PeriodState state{PendingPeriod{std::nullopt}, std::nullopt};
    auto resolved = end_flush(state);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->text, ".");
    EXPECT_EQ(resolved->decision.log_text(), "마침표 유지(종료)");
    EXPECT_FALSE(state.pending);
    EXPECT_EQ(state.last_char, U'.');
    EXPECT_FALSE(end_flush(state));
}

TEST(PeriodRules, AudioClockDropsTheFraction) {
    // There are 16 samples in a millisecond, so 15 samples round down to 0 and 24000 give 1500.
    EXPECT_EQ(audio_clock_ms(0), 0u);
    EXPECT_EQ(audio_clock_ms(15), 0u);
    EXPECT_EQ(audio_clock_ms(16), 1u);
    EXPECT_EQ(audio_clock_ms(24000), 1500u);
    EXPECT_EQ(audio_clock_ms(51200), 3200u);
    // Multiplying by 1000 before dividing by the sample rate would overflow here; dividing by 16
    // does not.
    EXPECT_EQ(audio_clock_ms(MAX_MS), MAX_MS / 16);  // no overflow on the way
}

}  // namespace
}  // namespace quillet::stt
