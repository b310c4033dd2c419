/*
 * Checks how text selected on screen becomes a term in the settings. A selection is trimmed and
 * tested against the term limits and the existing list, then tested again on a second read of the
 * settings, and only then written. The fake store scripts what each read returns, so a test can
 * change the settings between the two reads. The outcome, term and log text returned to the caller
 * are compared, as are the notices.
 */
#include "dictation/selected_text_terms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::dictation {
namespace {

std::string repeat(std::string_view unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

TEST(SelectedTermCandidate, AppliesTheTermLimits) {
    // The first term carries spaces on purpose: the listed terms are trimmed for the comparison
    // too, so the selection "  Rust " is a duplicate.
    const std::vector<std::string> terms = {" Rust  ", "받아쓰기"};
    // The limit of 40 counts characters after trimming, not bytes. Forty times "가" is 120 bytes
    // and passes, and 40 letters with a space at each end pass as well.
    const struct {
        std::string selection;
        std::optional<std::string> term;
    } cases[] = {
        {"  two words\t", "two words"},
        {"\n hello \n", "hello"},  // line breaks at the ends are trimmed away
        {repeat("가", 40), repeat("가", 40)},
        {" " + repeat("a", 40) + " ", repeat("a", 40)},
        {repeat("가", 41), std::nullopt},
        {"two\nlines", std::nullopt},
        {"two\rlines", std::nullopt},
        {"   ", std::nullopt},
        {"\u3000", std::nullopt},  // ideographic space only
        {"", std::nullopt},
        {"  Rust ", std::nullopt},  // equals a listed term apart from spaces
        {"받아쓰기", std::nullopt},
        {"rust", "rust"},  // comparison is exact
    };
    for (const auto& c : cases)
        EXPECT_EQ(selected_term_candidate(c.selection, terms), c.term) << c.selection;
}

struct FakeTermStore {
    std::vector<settings::Config> reads;  // one record per load, the last one repeated
    std::size_t loads = 0;
    std::vector<settings::Config> written;
    std::optional<settings::ConfigError> write_error;

    // The callbacks capture this object, so the fake must outlive the store it hands out.
    TermStore store() {
        return TermStore{
            .load =
                [this] {
                    // Once the scripted reads run out, the last one repeats. The list needs at
                    // least one record, as the index has nothing to fall back on otherwise.
                    const auto& record = reads[std::min(loads, reads.size() - 1)];
                    ++loads;
                    return record;
                },
            .write = [this](const settings::Config& config) -> settings::ConfigErrorOr<void> {
                // Records the attempt before returning the scripted error, so a failed write is
                // listed as well.
                written.push_back(config);
                if (write_error)
                    return *write_error;
                return {};
            },
        };
    }
};

settings::Config with_terms(std::vector<std::string> terms) {
    settings::Config config;
    config.terms = std::move(terms);
    return config;
}

TEST(RegisterSelectionAsTerm, AppendsTheTrimmedSelectionToAFreshRecord) {
    FakeTermStore fake;
    settings::Config fresh = with_terms({"alpha", "beta"});
    fresh.purpose = "changed in between";  // the second read is what gets written
    // "beta" and the purpose exist only in the second read. Writing back the first record would
    // lose both.
    fake.reads = {with_terms({"alpha"}), fresh};

    const auto result = register_selection_as_term("  two words ", fake.store());

    EXPECT_EQ(result.outcome, SelectedTermOutcome::Registered);
    EXPECT_EQ(result.term, "two words");
    EXPECT_EQ(result.log_text, "단어 등록(선택): two words");
    ASSERT_EQ(fake.written.size(), 1u);
    EXPECT_EQ(fake.written[0].terms, (std::vector<std::string>{"alpha", "beta", "two words"}));
    EXPECT_EQ(fake.written[0].purpose, "changed in between");
}

TEST(RegisterSelectionAsTerm, WritesNothingWhenTheSelectionIsNoTerm) {
    FakeTermStore rejected;
    rejected.reads = {with_terms({"alpha"})};
    EXPECT_EQ(register_selection_as_term(repeat("a", 41), rejected.store()).outcome,
              SelectedTermOutcome::NotATerm);
    // A selection that breaks the limits is refused after the first read, so the second never
    // happens.
    EXPECT_EQ(rejected.loads, 1u);
    EXPECT_TRUE(rejected.written.empty());

    // The term was saved from the settings page between the two reads.
    FakeTermStore raced;
    // "word" passes against the first read. The second holds " word ", which equals it once
    // trimmed, so the repeated check stops a duplicate from being written.
    raced.reads = {with_terms({"alpha"}), with_terms({"alpha", " word "})};
    const auto result = register_selection_as_term("word", raced.store());
    EXPECT_EQ(result.outcome, SelectedTermOutcome::NotATerm);
    EXPECT_TRUE(result.log_text.empty());
    EXPECT_TRUE(raced.written.empty());
}

TEST(RegisterSelectionAsTerm, ReportsAFailedWrite) {
    FakeTermStore fake;
    // One record serves both reads, because the fake repeats its last one.
    fake.reads = {with_terms({})};
    fake.write_error = settings::ConfigError::io("rename: No space left on device");

    const auto result = register_selection_as_term("word", fake.store());

    EXPECT_EQ(result.outcome, SelectedTermOutcome::WriteFailed);
    EXPECT_EQ(result.log_text, "단어 등록 실패: " + fake.write_error->text());
    // Looks for the system's own reason separately, so the log text cannot pass with a cause that
    // was lost on the way.
    EXPECT_NE(result.log_text.find("No space left on device"), std::string::npos);
}

TEST(SelectedTermTexts, AreTheUserFacingOnes) {
    EXPECT_EQ(term_registered_notice("두 단어"), "단어 등록: 두 단어");
    EXPECT_EQ(TERM_WRITE_FAILED_NOTICE, "단어를 등록하지 못했어요. 설정에서 직접 적어 주세요.");
}

}  // namespace
}  // namespace quillet::dictation
