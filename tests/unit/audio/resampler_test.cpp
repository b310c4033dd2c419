/*
 * Checks the streaming resampler that turns mono float samples at a device rate into 16-bit
 * samples at 16 kHz. The main check feeds a random signal in pieces of varying size and compares
 * the joined output with a reference that sees the whole input at once. The other tests pin
 * hand-worked positions, output sizes per buffer and the conversion to 16 bits. A resampler
 * carries its position from call to call, so each independent stream gets a fresh one.
 */
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "audio/reference_audio.h"

namespace quillet::audio {
namespace {

using testing::random_pieces;
using testing::reference_resample;

// Values reach 1.2 in both directions, beyond full scale, so the comparisons also cover samples
// that have to be clamped.
std::vector<float> random_signal(std::size_t count, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-1.2f, 1.2f);
    std::vector<float> signal(count);
    for (auto& sample : signal)
        sample = value(random);
    return signal;
}

constexpr std::uint32_t RATES[] = {8000,  11025, 16000, 22050,  32000,
                                   44100, 48000, 96000, 176400, 192000};

TEST(Resampler, JoinedOutputDoesNotDependOnHowTheInputIsSplit) {
    std::mt19937 random(7);
    for (const std::uint32_t rate : RATES) {
        // A tenth of a second: 800 samples at 8 kHz, 19200 at 192 kHz. A largest piece of 100000
        // therefore often takes the whole signal at once.
        const std::vector<float> input = random_signal(rate / 10, random);
        const std::vector<std::int16_t> expected = reference_resample(input, rate);
        for (const std::size_t largest : {1u, 2u, 3u, 7u, 64u, 1024u, 100000u}) {
            for (int round = 0; round < 8; ++round) {
                Resampler resampler(rate);
                std::vector<std::int16_t> joined;
                std::size_t offset = 0;
                for (const std::size_t piece : random_pieces(input.size(), largest, random)) {
                    // The prediction has to be asked for before process, which moves the position
                    // it depends on. Empty pieces occur too and must agree as well.
                    const std::size_t predicted = resampler.output_count(piece);
                    const std::size_t before = joined.size();
                    resampler.process(std::span(input).subspan(offset, piece), joined);
                    ASSERT_EQ(joined.size() - before, predicted) << rate << " Hz";
                    offset += piece;
                }
                ASSERT_EQ(joined, expected) << rate << " Hz, pieces up to " << largest;
            }
        }
    }
}

TEST(Resampler, StepsOfCommonDeviceRates) {
    std::vector<float> ramp(48);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i) / 64.0f;

    // 48 kHz takes every third sample.
    std::vector<std::int16_t> out;
    Resampler(48000).process(ramp, out);
    // Output j needs samples 3j and 3j + 1, so with 48 samples the last one is j = 15, at sample
    // 45.
    ASSERT_EQ(out.size(), 16u);
    for (std::size_t j = 0; j < out.size(); ++j)
        EXPECT_EQ(out[j], to_pcm16(ramp[3 * j]));

    // 16 kHz passes samples through, one behind: the last waits for its successor.
    Resampler passthrough(16000);
    out.clear();
    passthrough.process(std::span(ramp).first(10), out);
    ASSERT_EQ(out.size(), 9u);
    passthrough.process(std::span(ramp).subspan(10, 1), out);
    ASSERT_EQ(out.size(), 10u);
    for (std::size_t j = 0; j < out.size(); ++j)
        EXPECT_EQ(out[j], to_pcm16(ramp[j]));

    // 44.1 kHz: output 3 lies at 8.26875, between samples 8 and 9.
    Resampler cd(44100);
    out.clear();
    cd.process(ramp, out);
    // 3 × 44100 / 16000 is 8 with remainder 4300, and 4300 / 16000 = 0.26875 is the weight of
    // sample 9. The tolerance of 1 below allows for the cut to an integer.
    const float expected = (1.0f - 0.26875f) * ramp[8] + 0.26875f * ramp[9];
    EXPECT_NEAR(out[3], expected * 32767.0f, 1.0f);
    // A position must stay below 47, the last sample, which has no successor. 47 / 2.75625 is
    // about 17.05, so outputs 0 to 17 exist.
    EXPECT_EQ(out.size(), static_cast<std::size_t>(std::ceil(47 / 2.75625)));
}

TEST(Resampler, StereoFortyEightKilohertzBuffersOf512Frames) {
    // Mono after the down-mix: 171 outputs, then 170 or 171 as the position carries over.
    Resampler resampler(48000);
    const std::vector<float> buffer(512, 0.25f);
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 6; ++i) {
        std::vector<std::int16_t> out;
        resampler.process(buffer, out);
        sizes.push_back(out.size());
    }
    // After k buffers, output j exists while 3j + 1 < 512k. The running totals are 171, 341, 512,
    // 683, 853 and 1024, and their differences are these sizes.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{171, 170, 171, 171, 170, 171}));
}

TEST(Resampler, StepLongerThanTheBufferSkipsAheadAcrossCalls) {
    // At 192 kHz each output needs 12 input samples; buffers of 5 leave the position
    // beyond everything pending, which must carry over rather than be lost.
    std::mt19937 random(3);
    const std::vector<float> input = random_signal(600, random);
    Resampler resampler(192000);
    std::vector<std::int16_t> joined;
    for (std::size_t offset = 0; offset < input.size(); offset += 5)
        resampler.process(std::span(input).subspan(offset, 5), joined);
    EXPECT_EQ(joined, reference_resample(input, 192000));
    // The last output is j = 49, at sample 588; j = 50 would lie at 600, past the end.
    EXPECT_EQ(joined.size(), 50u);
}

TEST(Resampler, OutputIsClampedAndTruncatedTowardZero) {
    struct Case {
        float value;
        std::int16_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // The scale is 32767 on both sides, so -32768 never comes out. 0.5 gives 16383.5, which is cut
    // to 16383, and -0.5 is cut toward zero as well.
    const Case cases[] = {
        {0.0f, 0},     {1.0f, 32767},     {-1.0f, -32767},
        {1.5f, 32767}, {-1.5f, -32767},   {-32768.0f / 32767.0f, -32767},
        {0.5f, 16383}, {-0.5f, -16383},   {1e-6f, 0},
        {-1e-6f, 0},   {infinity, 32767}, {-infinity, -32767},
        {nan, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_pcm16(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace quillet::audio
