#include "audio/level_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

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

TEST(LevelBlocks, ShortBuffersAreMeasuredTogether) {
    EXPECT_EQ(level_block_samples(2, 48000), 960u);
    EXPECT_EQ(level_block_samples(1, 44100), 441u);
    EXPECT_EQ(level_block_samples(1, 8001), 81u);  // rounded up to whole frames
    EXPECT_EQ(level_block_samples(0, 0), 1u);

    const auto measure = [](float level, std::size_t samples) {
        LevelMeasure m;
        for (std::size_t i = 0; i < samples; ++i)
            m.add(level);
        return m;
    };
    LevelBlocks blocks(160);
    EXPECT_EQ(blocks.add(LevelMeasure{})->samples, 0u) << "an empty buffer still zeroes the peak";
    EXPECT_FALSE(blocks.add(measure(0.5f, 100)));
    EXPECT_FALSE(blocks.add(LevelMeasure{})) << "not while a block is under way";
    const auto block = blocks.add(measure(0.1f, 100));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->samples, 200u);
    EXPECT_FLOAT_EQ(block->peak, 0.5f);
    EXPECT_FLOAT_EQ(block->rms(), std::sqrt((0.25f + 0.01f) / 2.0f));
    EXPECT_EQ(blocks.add(measure(0.2f, 500))->samples, 500u) << "a long buffer is its own block";
}

// A voice as a sound server hands it over: 120 pitch pulses a second, each a burst that dies
// away within a few milliseconds, cut into buffers of the server's choosing. It counts as
// speech within 60 ms and keeps counting while it lasts, whatever the buffer length. (Measured
// per buffer, a short buffer between two pulses read as silence and restarted the voiced time:
// in buffers of a few milliseconds the voice never counted, so a hibernating session slept on.)
TEST(LevelBlocks, AVoiceCountsAsSpeechWhateverTheBufferLength) {
    constexpr std::uint32_t RATE = 48000;
    constexpr std::uint32_t CHANNELS = 2;
    std::vector<float> voice;  // half a second, interleaved stereo
    for (std::size_t i = 0; i < RATE / 2; ++i) {
        const double t = static_cast<double>(i % (RATE / 120)) / RATE;
        const auto v = static_cast<float>(0.8 * std::exp(-t / 0.001) *
                                          std::sin(2.0 * std::numbers::pi * 700.0 * t));
        voice.insert(voice.end(), CHANNELS, v);
    }
    for (const std::size_t frames : {21u, 54u, 129u, 156u, 480u, 512u, 1024u}) {
        CaptureLevels levels;
        levels.noise_floor = NOISE_FLOOR_MIN;  // after silence
        SpeechState speech;
        LevelBlocks blocks(level_block_samples(CHANNELS, RATE));
        std::uint64_t first_heard = 0;
        std::uint64_t longest_gap = 0;
        for (std::size_t at = 0; at < voice.size(); at += frames * CHANNELS) {
            const std::size_t n = std::min(frames * CHANNELS, voice.size() - at);
            LevelMeasure measure;
            measure.add(std::span<const float>(voice).subspan(at, n));
            // Milliseconds since the voice began; from 1, since 0 reads as "never".
            const std::uint64_t now = 1 + (at + n) / CHANNELS * 1000 / RATE;
            if (auto block = blocks.add(measure))
                record_level(levels, speech, *block, CHANNELS, RATE, now);
            const std::uint64_t heard = speech.last_speech_ms.load();
            if (heard == 0)
                continue;
            if (first_heard == 0)
                first_heard = heard;
            longest_gap = std::max(longest_gap, now - heard);
        }
        EXPECT_NE(first_heard, 0u) << frames << "-frame buffers";
        EXPECT_LE(first_heard, 60u) << frames << "-frame buffers";
        EXPECT_LE(longest_gap, 25u) << frames << "-frame buffers";
    }
}

}  // namespace
}  // namespace quillet::audio
