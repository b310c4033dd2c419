/*
 * Checks how a text is cut into pieces and how long to pause between them. cut_pieces splits the
 * text, piece_weight counts what a piece holds, and piece_pauses turns the weights into pauses
 * whose sum stays within 600 ms.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "output/pieces.h"

namespace quillet::output {
namespace {

using namespace std::chrono_literals;

struct PieceCase {
    std::string text;
    std::vector<std::string> pieces;
};

TEST(CutPieces, CutsBeforeWhiteSpaceThatFollowsAWord) {
    // White space goes to the front of the next piece, so joining the pieces gives the text back
    // unchanged. Leading blanks stay with the first word, and trailing ones form a piece of their
    // own.
    const std::vector<PieceCase> cases = {
        {"", {}},
        {"hello world", {"hello", " world"}},
        {"hello", {"hello"}},
        {"   ", {"   "}},
        {" hello", {" hello"}},
        {"hello ", {"hello", " "}},
        {"a  b\t\nc", {"a", "  b", "\t\nc"}},
        {"안녕하세요 반갑습니다", {"안녕하세요", " 반갑습니다"}},
        // No-break space, ideographic space and line separator are white space too.
        {"a\u00A0b\u3000c\u2028d", {"a", "\u00A0b", "\u3000c", "\u2028d"}},
        // Zero-width space is not.
        {"a\u200Bb c", {"a\u200Bb", " c"}},
        // Invalid bytes count as word characters and are kept.
        {"a\xFF b", {"a\xFF", " b"}},
    };
    for (const auto& c : cases) {
        const auto views = cut_pieces(c.text);
        const std::vector<std::string> pieces(views.begin(), views.end());
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

// Counts code points, not bytes or visible letters: the emoji is 1, but an e with a combining
// accent is 2. A blank piece still weighs 1.
TEST(PieceWeight, CountsCharactersThatAreNotWhiteSpaceAtLeastOne) {
    EXPECT_EQ(piece_weight("ok,"), 3u);
    EXPECT_EQ(piece_weight(" world"), 5u);
    EXPECT_EQ(piece_weight(" 반갑습니다"), 5u);
    EXPECT_EQ(piece_weight("😀"), 1u);
    EXPECT_EQ(piece_weight("e\u0301"), 2u);
    EXPECT_EQ(piece_weight("  "), 1u);
}

struct PauseCase {
    std::string text;
    std::vector<std::chrono::nanoseconds> pauses;
};

TEST(PiecePauses, TwentyFiveMillisecondsPerCharacterWithinTheBudget) {
    // There is one pause fewer than there are pieces, and each is set by the piece before it. "ab
    // cd ef" waits 2 x 25 = 50 ms twice, and the last piece adds nothing.
    const std::vector<PauseCase> cases = {
        {"hello world", {125ms}},
        {"hello", {}},
        {"   ", {}},
        {" hello", {}},
        {"hello ", {125ms}},
        {"ab cd ef", {50ms, 50ms}},
        {"ok, go", {75ms}},
        {"a  b", {25ms}},
        // Exactly 600 ms is not scaled.
        {"aaaaaaaaaaaa bbbbbbbbbbbb c", {300ms, 300ms}},
    };
    for (const auto& c : cases) {
        const auto pieces = cut_pieces(c.text);
        EXPECT_EQ(piece_pauses(pieces), c.pauses) << c.text;
    }
}

TEST(PiecePauses, LongTextsAreScaledToSixHundredMilliseconds) {
    // Ten words of eight letters: nine pauses of 200 ms scaled by 0.6 / 1.8.
    std::string text = "abcdefgh";
    for (int i = 1; i < 10; ++i)
        text += " abcdefgh";
    const auto pauses = piece_pauses(cut_pieces(text));
    ASSERT_EQ(pauses.size(), 9u);
    std::chrono::nanoseconds total{};
    for (auto pause : pauses) {
        // 200 ms / 3 is not a whole number of nanoseconds, so one is allowed for rounding.
        EXPECT_NEAR(static_cast<double>(pause.count()), 66'666'667.0, 1.0);
        total += pause;
    }
    // Nine roundings can add up, hence the wider margin.
    EXPECT_NEAR(static_cast<double>(total.count()), 600'000'000.0, 10.0);

    // Uneven words keep their proportions.
    const auto uneven =
        piece_pauses(cut_pieces(std::string(30, 'x') + " " + std::string(10, 'y') + " z"));
    ASSERT_EQ(uneven.size(), 2u);
    // 30 and 10 letters ask for 750 and 250 ms. That is 1000 in all, so both are scaled by 0.6 to
    // 450 and 150.
    EXPECT_NEAR(static_cast<double>(uneven[0].count()), 450'000'000.0, 1.0);
    EXPECT_NEAR(static_cast<double>(uneven[1].count()), 150'000'000.0, 1.0);
}

}  // namespace
}  // namespace quillet::output
