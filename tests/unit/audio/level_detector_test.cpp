#include "audio/level_detector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "core/speech_state.h"

namespace quillet::audio {
namespace {

TEST(LevelRules, NoiseFloorFallsFastAndRisesSlowly) {
    struct Case {
        float floor;
        float rms;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 0.0f, NOISE_FLOOR_MIN},              // digital silence is measured, not "unset"
        {NOISE_FLOOR_MIN, 0.0f, NOISE_FLOOR_MIN},   // and never falls back to 0
        {0.0f, 0.03f, 0.03f},                       // the first buffer sets it
        {-1.0f, 0.03f, 0.03f},                      // a non-positive floor is replaced
        {0.004f, 0.0f, 0.003f},                     // zeros take a quarter away
        {0.004f, 0.002f, 0.0035f},                  // a drop is followed by 25 %
        {0.001f, 0.05f, 0.001f + 0.049f * 0.002f},  // a rise only by 0.2 %
        {0.01f, 0.01f, 0.01f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(next_noise_floor(c.floor, c.rms), c.expected) << c.floor << " " << c.rms;
}

TEST(LevelRules, ThresholdIsEightTimesTheFloorWithinItsLimits) {
    struct Case {
        float floor;
        float expected;
    };
    const Case cases[] = {
        {0.0001f, 0.0056f},  // a silent room sits at the lower limit
        {0.0f, 0.0056f},    {0.001f, 0.008f},
        {0.005f, 0.04f},    {0.02f, 0.08f},  // a loud room sits at the upper limit
        {1.0f, 0.08f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(speech_threshold(c.floor), c.expected) << c.floor;
}

TEST(LevelRules, BufferDurationRoundsUpToWholeMilliseconds) {
    struct Case {
        std::size_t samples;
        std::uint32_t channels;
        std::uint32_t rate;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {960, 2, 48000, 10}, {441, 1, 44100, 10}, {1024, 2, 48000, 11}, {1, 1, 48000, 1},
        {1, 2, 48000, 1},    {160, 0, 16000, 10}, {10, 1, 0, 10000},    {0, 1, 48000, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buffer_ms(c.samples, c.channels, c.rate), c.expected)
            << c.samples << " samples, " << c.channels << " ch, " << c.rate << " Hz";
}

TEST(LevelRules, VoicedSumSaturates) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(saturating_add(30, 10), 40u);
    EXPECT_EQ(saturating_add(max - 5, 10), max);
    EXPECT_EQ(saturating_add(max, max), max);
}

// Drives the measurements through whole buffers.
class VoiceDetector : public ::testing::Test {
  protected:
    void SetUp() override { reset(0.0f); }
    void reset(float floor) {
        m_levels.peak_level = 0.0f;
        m_levels.noise_floor = floor;
        m_levels.voiced_ms = 0;
        m_speech.last_speech_ms = 1;
    }
    // A 10 ms mono buffer at 16 kHz whose every sample is `level`.
    void buffer(float level, std::uint64_t now) {
        LevelMeasure measure;
        for (int i = 0; i < 160; ++i)
            measure.add(level);
        record_level(m_levels, m_speech, measure, 1, 16000, now);
    }

    CaptureLevels m_levels;
    SpeechState m_speech;
};

TEST_F(VoiceDetector, FourthConsecutiveVoicedTenMillisecondBufferIsSpeech) {
    reset(0.001f);
    for (std::uint64_t i = 1; i <= 3; ++i) {
        buffer(0.05f, 100 + i);
        EXPECT_EQ(m_levels.voiced_ms.load(), 10 * i);
        EXPECT_EQ(m_speech.last_speech_ms.load(), 1u);
    }
    // The floor creeps up by 0.2 % of the difference, keeping the threshold near 0.009.
    EXPECT_NEAR(speech_threshold(m_levels.noise_floor.load()), 0.0103f, 0.001f);
    buffer(0.05f, 104);
    EXPECT_EQ(m_levels.voiced_ms.load(), 40u);
    EXPECT_EQ(m_speech.last_speech_ms.load(), 104u);
    buffer(0.05f, 105);  // every further voiced buffer refreshes it
    EXPECT_EQ(m_speech.last_speech_ms.load(), 105u);
    EXPECT_FLOAT_EQ(m_levels.peak_level.load(), 0.05f);
}

TEST_F(VoiceDetector, OneQuietBufferStartsTheCountAgain) {
    reset(0.001f);
    for (int i = 0; i < 3; ++i)
        buffer(0.05f, 200);
    buffer(0.0f, 201);
    EXPECT_EQ(m_levels.voiced_ms.load(), 0u);
    for (int i = 0; i < 3; ++i)
        buffer(0.05f, 202);
    EXPECT_EQ(m_speech.last_speech_ms.load(), 1u);
    buffer(0.05f, 203);
    EXPECT_EQ(m_speech.last_speech_ms.load(), 203u);
}

// A muted or gated microphone delivers exact zeros; once it opens, the first words are speech.
// (Before, the zeros took the floor down to 0, which reads as "not measured yet", so the first
// loud buffer became the floor and the words after it never counted.)
TEST_F(VoiceDetector, SpeechAfterLongDigitalSilenceIsSpeech) {
    for (const float start : {0.0f, 0.004f}) {
        reset(start);
        for (int i = 0; i < 3000; ++i)  // 30 s of zeros
            buffer(0.0f, 400);
        for (int i = 0; i < 4; ++i)
            buffer(0.05f, 401);
        EXPECT_EQ(m_speech.last_speech_ms.load(), 401u) << "floor at the start " << start;
    }
}

TEST_F(VoiceDetector, LoudAndSilentRooms) {
    // Loud room: the threshold is capped at 0.08, so 0.07 is not speech but 0.09 is.
    reset(0.02f);
    for (int i = 0; i < 6; ++i)
        buffer(0.07f, 300);
    EXPECT_EQ(m_levels.voiced_ms.load(), 0u);
    for (int i = 0; i < 4; ++i)
        buffer(0.09f, 301);
    EXPECT_EQ(m_speech.last_speech_ms.load(), 301u);

    // Silent room: the threshold stays at 0.0056, so faint hiss is not speech.
    reset(0.0001f);
    for (int i = 0; i < 6; ++i)
        buffer(0.005f, 302);
    EXPECT_EQ(m_levels.voiced_ms.load(), 0u);
    EXPECT_EQ(m_speech.last_speech_ms.load(), 1u);
}

TEST_F(VoiceDetector, SilentAndEmptyBuffers) {
    reset(0.004f);
    m_levels.voiced_ms = 30;
    m_levels.peak_level = 0.5f;
    record_level(m_levels, m_speech, LevelMeasure{}, 1, 16000,
                 400);  // no samples: only the peak changes
    EXPECT_EQ(m_levels.peak_level.load(), 0.0f);
    EXPECT_EQ(m_levels.noise_floor.load(), 0.004f);
    EXPECT_EQ(m_levels.voiced_ms.load(), 30u);

    buffer(0.0f, 401);  // zeros: the floor loses a quarter, the count resets
    EXPECT_EQ(m_levels.peak_level.load(), 0.0f);
    EXPECT_FLOAT_EQ(m_levels.noise_floor.load(), 0.003f);
    EXPECT_EQ(m_levels.voiced_ms.load(), 0u);
    EXPECT_EQ(m_speech.last_speech_ms.load(), 1u);

    reset(0.0f);
    buffer(0.0f, 402);  // zeros from the start are a measurement too
    EXPECT_EQ(m_levels.noise_floor.load(), NOISE_FLOOR_MIN);
}

TEST_F(VoiceDetector, CounterNearItsLimitStillCountsAsSpeech) {
    reset(0.001f);
    m_levels.voiced_ms = std::numeric_limits<std::uint32_t>::max() - 3;
    buffer(0.05f, 500);
    EXPECT_EQ(m_speech.last_speech_ms.load(), 500u);
}

}  // namespace
}  // namespace quillet::audio
