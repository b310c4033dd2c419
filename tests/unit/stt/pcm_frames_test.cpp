/*
 * Checks how 16-bit samples become the byte frames sent as audio, both live and on replay.
 * append_pcm does the byte conversion, PcmFramer gathers chunks until a frame is due, and
 * replay_frames applies the same cutting rule to a list of chunks. Frames end only where a chunk
 * ends, so they may exceed the minimum size but never split a chunk. A sent buffer can be handed
 * back to the framer for reuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "stt/pcm_frames.h"

namespace quillet::stt {
namespace {

// Fills the chunk with consecutive values, so lost, repeated or swapped samples change the bytes.
// The values must stay within the 16-bit range.
audio::AudioChunk chunk_of(std::size_t samples, std::int16_t first = 0) {
    audio::AudioChunk chunk(samples);
    std::iota(chunk.begin(), chunk.end(), first);
    return chunk;
}

TEST(PcmFrames, SamplesAreLittleEndianBytes) {
    PcmBytes bytes;
    // The low byte comes first: 0x0102 gives 02 01, and -2, which is 0xFFFE, gives FE FF.
    append_pcm(bytes, {0x0102, -2, 0, 32767, -32768});
    EXPECT_EQ(bytes, (PcmBytes{0x02, 0x01, 0xFE, 0xFF, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x80}));
    append_pcm(bytes, {});
    EXPECT_EQ(bytes.size(), 10u);
}

TEST(PcmFramer, SendsOnChunkBoundariesOnceAHundredMillisecondsAreBuffered) {
    PcmFramer framer;
    EXPECT_FALSE(framer.append(chunk_of(1000)));  // 2000 bytes: not enough
    // The second chunk brings the buffer to 4000 bytes, past the 3200 that make 100 ms, and all
    // 4000 leave together.
    auto first = framer.append(chunk_of(1000, 1000));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 4000u);
    EXPECT_EQ(framer.buffered_bytes(), 0u);  // the next frame starts empty
    // Sample 1000 starts at byte 2000 and holds 1000, or 0x03E8, so its low byte is 0xE8.
    EXPECT_EQ((*first)[2000], 0xE8);         // sample 1000, low byte
    framer.recycle(std::move(*first));

    // 1599 samples are 3198 bytes, one sample short; the next sample reaches the limit exactly,
    // which is enough.
    EXPECT_FALSE(framer.append(chunk_of(1599)));
    auto exact = framer.append(chunk_of(1));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), AUDIO_FRAME_BYTES);

    EXPECT_FALSE(framer.append(chunk_of(250)));
    EXPECT_FALSE(framer.append({}));
    // Taking the remainder also clears it, so a second call finds nothing.
    EXPECT_EQ(framer.take_remainder().size(), 500u);
    EXPECT_TRUE(framer.take_remainder().empty());
}

TEST(PcmFramer, ARecycledBufferIsReusedWithoutGrowing) {
    PcmFramer framer;
    auto frame = framer.append(chunk_of(1600));
    ASSERT_TRUE(frame);
    // The address is read before the move gives the storage away. Seeing it again two frames later
    // shows that the buffer came back and had room for 3200 bytes without reallocating.
    const std::uint8_t* storage = frame->data();
    framer.recycle(std::move(*frame));
    (void)framer.append(chunk_of(1600));  // fills the buffer made before the recycle
    auto second = framer.append(chunk_of(1600));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data(), storage);
}

TEST(ReplayFrames, CutAfterTheChunkThatReachesAFrameAndSendTheRest) {
    struct Case {
        const char* name;
        std::vector<std::size_t> chunk_samples;
        std::vector<std::size_t> frame_bytes;
    };
    // With chunks of 2000 bytes, the limit is passed at every second one, giving frames of 4000;
    // the last 600 bytes go out as a short frame.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"short", {100}, {200}},
        {"exactly one frame", {1600}, {3200}},
        {"a long chunk stays whole", {3000, 10}, {6000, 20}},
        {"boundaries on chunks", {1000, 1000, 1000, 1000, 300}, {4000, 4000, 600}},
        {"empty chunks add nothing", {0, 1600, 0}, {3200}},
        {"full pre-roll", std::vector<std::size_t>(24, 1000), std::vector<std::size_t>(12, 4000)},
    };
    for (const auto& c : cases) {
        std::vector<audio::AudioChunk> chunks;
        std::int16_t next = 0;
        for (auto samples : c.chunk_samples) {
            chunks.push_back(chunk_of(samples, next));
            // Values run on from chunk to chunk, so swapped chunks would show in the joined bytes.
            // The longest case ends at 24000, which still fits in 16 bits.
            next = static_cast<std::int16_t>(next + samples);
        }
        auto frames = replay_frames(chunks);
        std::vector<std::size_t> sizes;
        PcmBytes joined;
        for (const auto& frame : frames) {
            sizes.push_back(frame.size());
            joined.insert(joined.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(sizes, c.frame_bytes) << c.name;
        PcmBytes expected;
        for (const auto& chunk : chunks)
            append_pcm(expected, chunk);
        // Sizes alone would miss lost or reordered audio, so the joined frames must also equal a
        // direct conversion of the chunks.
        EXPECT_EQ(joined, expected) << c.name;
    }
}

TEST(EndPadding, IsThreeHundredMillisecondsOfZeros) {
    auto padding = end_padding();
    // 300 ms at 16 samples per millisecond and 2 bytes per sample is 9600 bytes.
    EXPECT_EQ(padding.size(), 9600u);
    EXPECT_TRUE(std::all_of(padding.begin(), padding.end(), [](auto b) { return b == 0; }));
}

}  // namespace
}  // namespace quillet::stt
