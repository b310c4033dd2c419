/*
 * Checks how token messages become typed text while a final period is held back until its fate is
 * known. A PeriodState carries the held period and the last emitted character from one call to the
 * next, so the calls must follow session order. assemble_tokens_message handles a whole message,
 * using the state that earlier messages left, and silence_check and end_flush settle a period that
 * no word has settled. The scenario table replays such sequences through play, and the later tests
 * look at assemble_finals, resolve_by_interim and the state directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "stt/transcript_assembly.h"

namespace quillet::stt {
namespace {

// One event of a session as the streaming loop sees it, with what it must produce.
struct Step {
    enum class Kind { Message, Silence, End } kind;
    // The views point at string literals, which outlive the table.
    std::string_view tokens;                 // Message: the "tokens" member
    std::uint64_t audio_clock = 0;           // Silence: the session's audio clock
    // An absent update differs from one with two empty texts: a message such as "[]" still sends
    // the latter.
    std::optional<TranscriptUpdate> update;  // nothing: no update is sent
    std::vector<std::string_view> log_lines;
};

// Expects an update every time, since any message whose tokens are a list sends one, even when
// both texts are empty.
Step message(std::string_view tokens, std::string final_text, std::string interim_text,
             std::vector<std::string_view> log_lines = {}) {
    return {Step::Kind::Message, tokens, 0,
            TranscriptUpdate{std::move(final_text), std::move(interim_text)}, std::move(log_lines)};
}
// With keeps set, this check must settle the held period and send it as "."; otherwise it must
// send nothing and log nothing.
Step silence(std::uint64_t audio_clock, bool keeps = false) {
    if (!keeps)
        return {Step::Kind::Silence, {}, audio_clock, std::nullopt, {}};
    return {Step::Kind::Silence, {}, audio_clock, TranscriptUpdate{".", ""}, {"마침표 유지(무음)"}};
}
// As with silence, keeps says whether a period is still held at this point. A second end() in a
// scenario shows that the flush does not repeat it.
Step end(bool keeps = false) {
    if (!keeps)
        return {Step::Kind::End, {}, 0, std::nullopt, {}};
    return {Step::Kind::End, {}, 0, TranscriptUpdate{".", ""}, {"마침표 유지(종료)"}};
}

struct Scenario {
    std::string_view name;
    std::vector<Step> steps;
};

// Plays the steps the way the session does: message → update with its log lines; the
// silence check and the end flush → an update of "." when they settle a period.
void play(const Scenario& scenario) {
    // One state lasts for the whole scenario, so a period held in one step can be settled several
    // steps later.
    PeriodState state;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        // Adds the scenario and the step, counted from 1, to any failure below, which would
        // otherwise show only a line shared by all scenarios.
        SCOPED_TRACE(std::string(scenario.name) + ", step " + std::to_string(i + 1));
        std::optional<TranscriptUpdate> update;
        std::vector<std::string> log_lines;
        if (step.kind == Step::Kind::Message) {
            auto result = assemble_tokens_message(state, json::Json::parse(step.tokens));
            // A fatal assertion only returns from this function: the rest of the scenario is
            // dropped, because its state can no longer be relied on, but the caller goes on to the
            // next one.
            ASSERT_TRUE(result);
            update = result->update;
            log_lines = result->log_lines;
        } else {
            auto resolved = step.kind == Step::Kind::Silence
                                ? silence_check(state, step.audio_clock)
                                : end_flush(state);
            if (resolved) {
                // A period settled without a new word is the whole final text, and the interim
                // text is empty.
                update = TranscriptUpdate{resolved->text, ""};
                log_lines.push_back(resolved->decision.log_text());
            }
        }
        // Checked fatally because the comparison below reads both optionals.
        ASSERT_EQ(update.has_value(), step.update.has_value());
        if (update) {
            EXPECT_EQ(update->final_text, step.update->final_text);
            EXPECT_EQ(update->interim_text, step.update->interim_text);
        }
        // Compared even when no update is expected, so a stray log line fails too. The order
        // counts, as one message can settle several periods.
        EXPECT_EQ(log_lines,
                  std::vector<std::string>(step.log_lines.begin(), step.log_lines.end()));
    }
}

TEST(TranscriptAssembly, PeriodRulesAcrossASession) {
    // Each final text holds only what is new. A kept period is therefore typed in front of the
    // word that settles it, as in ". 반갑습니다", and a dropped one simply never appears. In the case
    // with several periods, the first ends at 100 and the next non-empty word starts at 1000, so
    // the gap of 900 keeps it; the second ends at 1500 with a word at 1600, so 100 drops it; the
    // third ends at 2000 and waits for silence at 3200. The empty final between them settles
    // nothing.
    const Scenario scenarios[] = {
        {"short pause drops the period",
         {message(R"([{"text":" 안녕하세요.","is_final":true,"end_ms":1000}])", " 안녕하세요", ""),
          message(R"([{"text":" 반갑습니다","is_final":true,"start_ms":1500}])", " 반갑습니다", "",
                  {"마침표 삭제(간격 500ms)"}),
          end()}},
        {"a pause of 800 ms keeps it",
         {message(R"([{"text":" 안녕하세요.","is_final":true,"end_ms":1000}])", " 안녕하세요", ""),
          message(R"([{"text":" 반갑습니다","is_final":true,"start_ms":1800}])", ". 반갑습니다", "",
                  {"마침표 유지(간격 800ms)"})}},
        {"a word glued to the period keeps it",
         {message(
             R"([{"text":" 버전.","is_final":true,"end_ms":100},{"text":"5","is_final":true,"start_ms":110}])",
             " 버전.5", "", {"마침표 유지(글자에 붙음)"})}},
        {"a period without end time is kept",
         {message(R"([{"text":" 끝.","is_final":true,"start_ms":0}])", " 끝", ""),
          message(R"([{"text":" 다음","is_final":true,"start_ms":50}])", ". 다음", "",
                  {"마침표 유지(시각 없음)"})}},
        {"a period right after a symbol is dropped",
         {message(R"([{"text":" 정말?.","is_final":true,"end_ms":10}])", " 정말?", "",
                  {"마침표 삭제(부호 뒤)"}),
          silence(100000), end()}},
        {"a lone period after a comma in an earlier message",
         {message(R"([{"text":"네,","is_final":true}])", "네,", ""),
          message(R"([{"text":".","is_final":true}])", "", "", {"마침표 삭제(부호 뒤)"}), end()}},
        {"an ellipsis is typed whole",
         {message(R"([{"text":" 그리고...","is_final":true,"end_ms":10}])", " 그리고...", ""),
          silence(100000), end()}},
        {"a lone period at the very start is held",
         {message(R"([{"text":".","is_final":true,"end_ms":300}])", "", ""), end(true), end()}},
        {"silence after an end time of 2000 ms",
         {message(R"([{"text":" 네.","is_final":true,"end_ms":2000}])", " 네", ""), silence(3100),
          silence(3199), silence(3200, true), silence(3300), end()}},
        {"silence after a period without end time counts from 0",
         {message(R"([{"text":" 네.","is_final":true}])", " 네", ""), silence(1199),
          silence(1200, true)}},
        {"the first interim word settles the period in the same update",
         {message(
              R"([{"text":" 좋아요.","is_final":true,"end_ms":1000},{"text":" 그럼","start_ms":1200},{"text":" 가요"}])",
              " 좋아요", " 그럼 가요", {"마침표 삭제(간격 200ms)"}),
          end()}},
        {"an interim word after a long pause keeps it",
         {message(R"([{"text":" 좋아요.","is_final":true,"end_ms":1000}])", " 좋아요", ""),
          message(R"([{"text":" 그럼","start_ms":2000}])", ".", " 그럼",
                  {"마침표 유지(간격 1000ms)"}),
          message(R"([{"text":" 그럼","is_final":true,"start_ms":2000}])", " 그럼", ""), end()}},
        {"only the first interim token is considered",
         {message(R"([{"text":" 네.","is_final":true,"end_ms":0}])", " 네", ""),
          message(R"([{"text":""},{"text":" 그럼","start_ms":100}])", "", " 그럼"), end(true)}},
        {"several periods in one message, and empty finals settle nothing",
         {message(
              R"([{"text":" 하나.","is_final":true,"end_ms":100},{"text":"","is_final":true,"start_ms":150},
                      {"text":" 둘.","is_final":true,"start_ms":1000,"end_ms":1500},
                      {"text":" 셋.","is_final":true,"start_ms":1600,"end_ms":2000}])",
              " 하나. 둘 셋", "", {"마침표 유지(간격 900ms)", "마침표 삭제(간격 100ms)"}),
          silence(3200, true)}},
        {"a period glued to a held one is held again",
         {message(
              R"([{"text":" 네.","is_final":true,"end_ms":100},{"text":".","is_final":true,"end_ms":200}])",
              " 네.", "", {"마침표 유지(글자에 붙음)"}),
          silence(1399), silence(1400, true)}},
        {"empty and marker-only messages still send an update and leave the period alone",
         {message(R"([{"text":" 네.","is_final":true,"end_ms":100}])", " 네", ""),
          message("[]", "", ""),
          message(R"([{"text":"<end>","is_final":true},{"text":"<fin>"}])", "", ""),
          message(R"([{"text":"","is_final":true},{"text":""}])", "", ""),
          message(R"([{"text":" 요","is_final":true,"start_ms":200}])", " 요", "",
                  {"마침표 삭제(간격 100ms)"})}},
        {"malformed elements are skipped, the rest assembled",
         {message(R"([{"text":" 네.","is_final":true,"end_ms":100}, 7, {"text":3,"is_final":true},
                      {"text":" 아니","is_final":"yes","start_ms":2000},
                      {"text":" 예","is_final":true,"start_ms":1500.0}])",
                  " 네. 예", " 아니", {"마침표 유지(시각 없음)"})}},
    };
    // Every call starts from a fresh state, so the scenarios do not depend on their order.
    for (const auto& scenario : scenarios)
        play(scenario);
}

TEST(TranscriptAssembly, SymbolsThatDropAFollowingPeriod) {
    struct Case {
        std::string_view token;
        std::string_view text;
        bool dropped;
    };
    // Only the character directly before the period counts, so a space in between leaves the
    // period held. The symbols that drop it are "!", ",", "?", the ideographic comma and the
    // full-width comma. The symbol itself is still typed.
    const Case cases[] = {
        {"예!.", "예!", true},
        {"예,.", "예,", true},
        {"예?.", "예?", true},
        {"예\u3001.", "예\u3001", true},
        {"예\uFF0C.", "예\uFF0C", true},
        {"예:.", "예:", false},
        {"예;.", "예;", false},
        {"예\uFF1F.", "예\uFF1F", false},  // full-width question mark is not in the list
        {"예 .", "예 ", false},
        {"예\xFF.", "예\xFF", false},  // undecodable last byte is no symbol
    };
    for (const auto& c : cases) {
        PeriodState state;
        // The single token ends at 50, and a held period must take over that time, because later
        // gaps are measured from it.
        auto out = assemble_finals(state, {SttToken{std::string(c.token), true, std::nullopt, 50}});
        EXPECT_EQ(out.text, c.text) << c.token;
        EXPECT_EQ(state.pending.has_value(), !c.dropped) << c.token;
        // A held period has no decision yet, so the list stays empty until something settles it.
        // The check is fatal because the first element is read next.
        ASSERT_EQ(out.decisions.size(), c.dropped ? 1u : 0u) << c.token;
        if (c.dropped)
            EXPECT_EQ(out.decisions[0].log_text(), "마침표 삭제(부호 뒤)");
        else
            EXPECT_EQ(state.pending->end_ms, 50u) << c.token;
    }
}

TEST(TranscriptAssembly, LastCharFollowsTheEmittedText) {
    // The same state goes through every step below, so each expectation builds on the calls before
    // it.
    PeriodState state;
    (void)assemble_finals(state, {SttToken{".", true, std::nullopt, 10}});
    EXPECT_FALSE(state.last_char) << "a held period is not emitted";

    (void)assemble_finals(state, {SttToken{"한😀.", true, 20, 30}});  // held period kept as glued
    // The last character is a whole code point, not a byte: the emoji takes four bytes in UTF-8
    // but is compared as one value. The period after it is held with its own end time of 30.
    EXPECT_EQ(state.last_char, U'😀');
    EXPECT_EQ(state.pending, PendingPeriod{30});

    // A null pointer stands for a message without interim tokens and settles nothing.
    auto resolved = resolve_by_interim(state, nullptr);
    EXPECT_FALSE(resolved);
    // The start time of 40 would give a gap of 10, but empty text is no word, so the time is not
    // used.
    const SttToken empty_interim{"", false, 40, std::nullopt};
    EXPECT_FALSE(resolve_by_interim(state, &empty_interim));
    EXPECT_TRUE(state.pending) << "an empty interim leaves the period held";

    // The word starts at 100 and the period ended at 30, so the gap is 70, well below the 800 that
    // would keep it.
    const SttToken close_interim{" 다", false, 100, std::nullopt};
    resolved = resolve_by_interim(state, &close_interim);
    ASSERT_TRUE(resolved);
    // A dropped period still returns a result with empty text, so that the decision can be logged;
    // no result means that nothing was settled.
    EXPECT_EQ(resolved->text, "");
    EXPECT_EQ(resolved->decision, PeriodDecision::delete_gap(70));
    EXPECT_EQ(state.last_char, U'😀') << "a dropped period emits nothing";
    EXPECT_FALSE(state.pending);

    (void)assemble_finals(state, {SttToken{" 그리고...", true, std::nullopt, std::nullopt}});
    // Dots that belong to an ellipsis are emitted at once, so the last character is a dot and
    // nothing is held.
    EXPECT_EQ(state.last_char, U'.');
    EXPECT_FALSE(state.pending);
}

TEST(TranscriptAssembly, HeardSpeechOnlyForUsableTokens) {
    struct Case {
        std::string_view tokens;
        bool heard;
    };
    // Markers and malformed elements are removed before speech is judged, so a message made only
    // of those counts as silent. One interim token is enough; it need not be final.
    const Case cases[] = {
        {"[]", false},
        {R"([{"text":"<end>","is_final":true},{"text":"<fin>"}])", false},
        {R"([1, {"text": null}, {"is_final": true}])", false},
        {R"([{"text":" 안","start_ms":5}])", true},
        {R"([{"text":"","is_final":true}])", true},  // an empty token still counts as a token
    };
    for (const auto& c : cases) {
        PeriodState state;
        auto result = assemble_tokens_message(state, json::Json::parse(c.tokens));
        ASSERT_TRUE(result) << c.tokens;
        EXPECT_EQ(result->heard_speech, c.heard) << c.tokens;
    }
}

TEST(TranscriptAssembly, NonListTokensSendNothingAndKeepTheState) {
    // The second value holds a word that would settle the period if it were in a list, so a reader
    // that accepted a bare object would change the state and fail here.
    for (std::string_view tokens :
         {"null", R"({"text":" 다음","is_final":true})", "\" 다음\"", "0"}) {
        // Both fields start with a value, so that clearing or overwriting either one would be
        // noticed.
        PeriodState state{PendingPeriod{100}, U'네'};
        EXPECT_FALSE(assemble_tokens_message(state, json::Json::parse(tokens))) << tokens;
        EXPECT_EQ(state.pending, PendingPeriod{100});
        EXPECT_EQ(state.last_char, U'네');
    }
}

}  // namespace
}  // namespace quillet::stt
