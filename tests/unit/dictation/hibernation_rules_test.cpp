/*
 * Checks two small rule objects used around hibernation: a buffer that keeps the newest audio
 * within a sample limit, and a detector that wakes after consecutive recent checks. Both are
 * driven by tables of inputs, with a new object for each case because each carries state from one
 * call to the next. The age helper that yields millisecond differences is checked at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dictation/preroll_buffer.h"
#include "dictation/wake_detector.h"

namespace quillet::dictation {
namespace {

// Fills the whole chunk with the tag, so that reading any sample tells which push it came from. A
// chunk of zero samples carries no tag.
audio::AudioChunk chunk(std::size_t samples, std::int16_t tag) {
    return audio::AudioChunk(samples, tag);
}

TEST(PrerollBuffer, KeepsTheNewestWholeChunksUpToTheLimit) {
    PrerollBuffer buffer;
    // Pushes 40,000 samples against a limit of 24,000. The oldest 16 chunks go, which leaves tags
    // 16 to 39.
    for (std::int16_t i = 0; i < 40; ++i)
        buffer.push(chunk(1000, i));
    EXPECT_EQ(buffer.total_samples(), 24'000u);
    auto kept = buffer.take();
    ASSERT_EQ(kept.size(), 24u);
    EXPECT_EQ(kept.front().front(), 16);
    EXPECT_EQ(kept.back().front(), 39);
    // Taking the chunks also empties the buffer and resets its sample count.
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.total_samples(), 0u);
}

TEST(PrerollBuffer, DropsOldestUntilTheTotalFits) {
    struct Case {
        const char* name;
        std::vector<std::size_t> pushes;
        std::vector<std::int16_t> kept;
    };
    // Whole chunks are dropped from the front until the sum fits. With 5,000 three times and then
    // 20,000, the sum goes 35,000, 30,000, 25,000, 20,000, so only push 3 stays. A chunk of 24,001
    // samples never fits and takes everything before it along.
    const Case cases[] = {
        {"under the limit", {10'000, 14'000}, {0, 1}},
        {"one over drops the oldest", {10'000, 14'000, 1}, {1, 2}},
        {"a big chunk pushes out several", {5'000, 5'000, 5'000, 20'000}, {3}},
        {"a chunk beyond the limit cannot be kept", {1'000, 24'001}, {}},
        {"empty chunks are kept as they are", {0, 24'000, 0}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        PrerollBuffer buffer;
        std::int16_t tag = 0;
        for (auto samples : c.pushes)
            buffer.push(chunk(samples, tag++));
        auto kept = buffer.take();
        // Chunks carry their push index; an empty one is known by its size.
        std::size_t total = 0;
        for (const auto& k : kept)
            total += k.size();
        EXPECT_LE(total, PREROLL_MAX_SAMPLES) << c.name;
        EXPECT_EQ(kept.size(), c.kept.size()) << c.name;
        // Bounded by both sizes, so a wrong count is reported above without reading past either
        // vector.
        for (std::size_t i = 0; i < kept.size() && i < c.kept.size(); ++i) {
            const auto expected_size = c.pushes[static_cast<std::size_t>(c.kept[i])];
            EXPECT_EQ(kept[i].size(), expected_size) << c.name << " #" << i;
            if (!kept[i].empty()) {
                EXPECT_EQ(kept[i].front(), c.kept[i]) << c.name << " #" << i;
            }
        }
    }
}

TEST(WakeDetector, WakesAtTwoRecentChecksInARow) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> ages;
        int wakes_at;  // index of the check that wakes, -1 for none
    };
    // An age of up to 150 counts as recent, and an older one clears the run. In {10, 500, 10, 10}
    // the 500 discards the first check, so the pair completes at index 3.
    const Case cases[] = {
        {"two recent", {0, 100}, 1},
        {"exactly 150 counts", {150, 150}, 1},
        {"151 does not", {151, 151, 151}, -1},
        {"an old check in between starts over", {10, 500, 10, 10}, 3},
        {"a single recent check is not enough", {10, 400, 10, 400}, -1},
    };
    for (const auto& c : cases) {
        WakeDetector detector;
        int woke = -1;
        // Stops at the first wake, so the recorded index is the earliest one.
        for (std::size_t i = 0; i < c.ages.size() && woke < 0; ++i) {
            if (detector.check(c.ages[i]))
                woke = static_cast<int>(i);
        }
        EXPECT_EQ(woke, c.wakes_at) << c.name;
    }
    EXPECT_EQ(age_ms(1000, 400), 600u);
    // A start later than the current time gives 0; plain unsigned subtraction would wrap to a huge
    // age.
    EXPECT_EQ(age_ms(400, 1000), 0u);
}

}  // namespace
}  // namespace quillet::dictation
