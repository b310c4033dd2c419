/*
 * Drives the capture callback with hand-built byte buffers and checks both of its outputs: 16 kHz
 * mono chunks on a channel, and the levels and speech time it writes into shared state. The
 * fixture owns that state and redirects the log, each test builds its own callback and channel,
 * and drain and joined turn the queue back into a plain stream. Most checks compare against a
 * second path over the same audio, such as a reference conversion, another sample encoding or an
 * unbatched callback. A callback built with a minimum chunk size holds samples back until it is
 * destroyed, so those tests scope its lifetime and drain once before and once after.
 */
#include "audio/capture_callback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "audio/level_detector.h"
#include "audio/reference_audio.h"
#include "core/speech_state.h"
#include "support/scoped_env.h"

namespace quillet::audio {
namespace {

using testing::as_bytes;
using testing::random_pieces;
using testing::reference_downmix;
using testing::reference_resample;

// The callback writes its first-buffer line to app.log: keep it in a temporary home.
class CaptureCallbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both variables matter: app_log reads below HOME, and an inherited XDG_STATE_HOME could
        // send the log elsewhere.
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_STATE_HOME");
        // A nonzero seed, because 0 reads as "never"; a test can then tell an untouched value from
        // a fresh stamp.
        m_speech.last_speech_ms = 1;
    }

    std::string app_log() const {
        // If the log was never written, the stream fails to open and the result is an empty
        // string, so the caller's expectation fails instead of the read.
        std::ifstream in(m_home.path() / ".local/state/quillet/app.log");
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // Every chunk queued so far, one entry per chunk.
    static std::vector<AudioChunk> drain(UnboundedReceiver<AudioChunk>& receiver) {
        std::vector<AudioChunk> chunks;
        // try_receive does not wait: it gives an empty optional once nothing is queued, so this
        // also ends while the sender is still alive.
        while (auto chunk = receiver.try_receive())
            chunks.push_back(std::move(*chunk));
        return chunks;
    }

    // Drops the chunk borders, so two streams that were cut differently can be compared sample by
    // sample.
    static std::vector<std::int16_t> joined(const std::vector<AudioChunk>& chunks) {
        std::vector<std::int16_t> all;
        for (const auto& chunk : chunks)
            all.insert(all.end(), chunk.begin(), chunk.end());
        return all;
    }

    // Members are destroyed in reverse order, so the environment guard goes while the folder HOME
    // points at still exists.
    quillet::testing::TempFolder m_home;
    quillet::testing::ScopedEnv m_env;
    CaptureLevels m_levels;
    SpeechState m_speech;
};

TEST_F(CaptureCallbackTest, StereoFortyEightKilohertzFloatIn512FrameBuffers) {
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    CaptureCallback callback({48000, 2, SampleEncoding::Float32}, std::move(sender), m_levels,
                             m_speech);
    // 1024 interleaved samples are 512 stereo frames, about 10.7 ms at 48 kHz.
    std::vector<float> buffer(1024);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.3f;
    const auto bytes = as_bytes(buffer);
    for (int i = 0; i < 3; ++i)
        callback.on_data(bytes);

    std::vector<std::size_t> sizes;
    for (const auto& chunk : drain(receiver))
        sizes.push_back(chunk.size());
    // One output falls on every third frame, and the newest frame is held back until its successor
    // arrives. Buffer one covers frames 0 to 511 and gives outputs at 0, 3, ... 510, which is 171.
    // Frame 1023 is the newest of buffer two, so its output moves to buffer three: 170, then 171.
    // The total is 1536 / 3 = 512.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{171, 170, 171}));

    // Logged once per capture, with the frame count glued to its unit.
    const std::string log = app_log();
    const std::string line = "] 마이크 버퍼: 512프레임 @ 48000Hz·2ch (≈10.7ms)\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // First and last match coincide only if the line occurs once, although three buffers were
    // delivered.
    EXPECT_EQ(log.find("마이크 버퍼"), log.rfind("마이크 버퍼")) << log;
}

TEST_F(CaptureCallbackTest, FirstBufferLineFormats) {
    EXPECT_EQ(first_buffer_log_text(882, 1, 44100),
              "마이크 버퍼: 882프레임 @ 44100Hz·1ch (≈20.0ms)");
    // Seven samples in two channels hold three whole frames; the odd sample is not counted. 3 /
    // 48000 s is 0.0625 ms, shown as 0.1.
    EXPECT_EQ(first_buffer_log_text(7, 2, 48000), "마이크 버퍼: 3프레임 @ 48000Hz·2ch (≈0.1ms)");
    EXPECT_EQ(first_buffer_log_text(0, 6, 192000), "마이크 버퍼: 0프레임 @ 192000Hz·6ch (≈0.0ms)");
}

TEST_F(CaptureCallbackTest, SixteenBitInputEqualsFloatInputDividedBy32767) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<std::int16_t> integers(44100 / 10);
    for (auto& sample : integers)
        sample = static_cast<std::int16_t>(value(random));
    // Forces the most negative value into the random data, so the expected peak does not depend on
    // the seed.
    integers[100] = -32768;
    std::vector<float> floats;
    for (const auto sample : integers)
        floats.push_back(static_cast<float>(sample) / 32767.0f);

    // Feeds 100 ms in a single call through a fresh callback. The peak is copied at once because
    // both runs write to the same m_levels.
    auto run = [this](SampleEncoding encoding, const std::vector<std::byte>& bytes) {
        auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
        CaptureCallback callback({44100, 1, encoding}, std::move(sender), m_levels, m_speech);
        callback.on_data(bytes);
        const float peak = m_levels.peak_level.load();
        return std::pair(*receiver.try_receive(), peak);
    };
    const auto [from_integers, integer_peak] = run(SampleEncoding::Int16, as_bytes(integers));
    const auto [from_floats, float_peak] = run(SampleEncoding::Float32, as_bytes(floats));
    EXPECT_EQ(from_integers, from_floats);
    EXPECT_EQ(integer_peak, float_peak);
    // The peak is taken before clamping, so it may exceed 1 even though the queued samples may
    // not.
    EXPECT_FLOAT_EQ(integer_peak, 32768.0f / 32767.0f);  // −32768 is slightly beyond −1
}

// Any device configuration, any buffer boundaries (empty, mid-sample, mid-frame), broken
// values: the joined chunks equal the whole stream converted at once, and no sample leaves
// the ±32767 range.
TEST_F(CaptureCallbackTest, BadInputAndAnySplitGiveTheSameBoundedStream) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const float oddities[] = {nan, infinity, -infinity, 3.0e38f, -3.0e38f, 1.7f, -5.0f};

    std::mt19937 random(5);
    for (const std::uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 192000u}) {
        for (const std::uint32_t channels : {1u, 2u, 3u, 6u, 8u}) {
            for (const auto encoding : {SampleEncoding::Float32, SampleEncoding::Int16}) {
                // 40 ms of audio; each listed rate divides by 25 without a remainder, so the
                // stream is a whole number of frames.
                const std::size_t samples = rate / 25 * channels;
                std::vector<float> decoded(samples);
                std::vector<std::byte> bytes;
                std::uniform_real_distribution<float> level(-1.0f, 1.0f);
                if (encoding == SampleEncoding::Float32) {
                    std::vector<float> raw(samples);
                    // Every 97th sample is a broken value, taken in turn from the list. 97 shares
                    // no factor with the channel counts, so the bad values wander across the
                    // channels instead of staying in one.
                    for (std::size_t i = 0; i < samples; ++i)
                        raw[i] =
                            i % 97 == 0 ? oddities[(i / 97) % std::size(oddities)] : level(random);
                    // The decoding rule expected of the callback: NaN and infinities become
                    // silence, while finite values stay as they are, even 3.0e38, and are limited
                    // later.
                    for (std::size_t i = 0; i < samples; ++i)
                        decoded[i] = std::isfinite(raw[i]) ? raw[i] : 0.0f;
                    bytes = as_bytes(raw);
                } else {
                    std::vector<std::int16_t> raw(samples);
                    for (std::size_t i = 0; i < samples; ++i)
                        raw[i] = i % 89 == 0 ? std::int16_t{-32768}
                                             : static_cast<std::int16_t>(level(random) * 32767);
                    for (std::size_t i = 0; i < samples; ++i)
                        decoded[i] = static_cast<float>(raw[i]) / 32767.0f;
                    bytes = as_bytes(raw);
                }
                // Computed once from the uncut stream, so every way of splitting the bytes below
                // is held to the same result.
                const auto expected =
                    reference_resample(reference_downmix(decoded, channels), rate);

                // Pieces of at most 3 bytes are shorter than one float, so a sample has to be
                // assembled over several calls. 41 bytes cut frames at odd places, and 4096 allows
                // many frames in one call.
                for (const std::size_t largest : {3u, 41u, 4096u}) {
                    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
                    CaptureCallback callback({rate, channels, encoding}, std::move(sender),
                                             m_levels, m_speech);
                    std::size_t offset = 0;
                    for (const std::size_t piece : random_pieces(bytes.size(), largest, random)) {
                        callback.on_data(std::span(bytes).subspan(offset, piece));
                        offset += piece;
                    }
                    const auto chunks = drain(receiver);
                    for (const auto& chunk : chunks) {
                        ASSERT_FALSE(chunk.empty());
                        // Only the lower bound needs a check: a 16-bit sample cannot exceed 32767,
                        // but it could be -32768.
                        for (const auto sample : chunk)
                            ASSERT_GE(sample, -32767);
                    }
                    ASSERT_EQ(joined(chunks), expected)
                        << rate << " Hz, " << channels << " ch, pieces up to " << largest;
                    // The floor is carried from buffer to buffer and through all these
                    // configurations, so a single NaN or infinity let in would stay. The square of
                    // 3.0e38 already overflows a float.
                    ASSERT_TRUE(std::isfinite(m_levels.noise_floor.load()));
                    ASSERT_TRUE(std::isfinite(m_levels.peak_level.load()));
                }
            }
        }
    }
}

TEST_F(CaptureCallbackTest, BuffersWithoutAWholeFrameOnlyZeroThePeak) {
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    CaptureCallback callback({16000, 1, SampleEncoding::Int16}, std::move(sender), m_levels,
                             m_speech);
    // 160 samples are exactly 10 ms at 16 kHz, a full measuring block, so the levels are updated
    // by this one call.
    const std::vector<std::int16_t> loud(160, 16000);
    callback.on_data(as_bytes(loud));
    const float floor = m_levels.noise_floor.load();
    const std::uint32_t voiced = m_levels.voiced_ms.load();
    ASSERT_GT(m_levels.peak_level.load(), 0.0f);
    // Empties the queue so that the last check sees only what the two short buffers might have
    // sent.
    drain(receiver);

    // Half of a 16-bit sample: there is data, but nothing that can be decoded yet.
    const std::byte one[1] = {std::byte{0x12}};
    callback.on_data({});
    callback.on_data(one);
    EXPECT_EQ(m_levels.peak_level.load(), 0.0f);
    EXPECT_EQ(m_levels.noise_floor.load(), floor);
    EXPECT_EQ(m_levels.voiced_ms.load(), voiced);
    EXPECT_FALSE(receiver.try_receive());
}

TEST_F(CaptureCallbackTest, OutOfRangeInputIsClampedAtFullScale) {
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    CaptureCallback callback({16000, 1, SampleEncoding::Float32}, std::move(sender), m_levels,
                             m_speech);
    // Five samples go in and four come out, since the newest is held back; the trailing 0.0 is
    // there to push -1.0 through.
    callback.on_data(as_bytes(std::vector<float>{2.0f, -2.0f, 1.0f, -1.0f, 0.0f}));
    EXPECT_EQ(*receiver.try_receive(), (AudioChunk{32767, -32767, 32767, -32767}));
}

TEST_F(CaptureCallbackTest, SpeechThroughTheCallbackMovesLastSpeech) {
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    CaptureCallback callback({48000, 1, SampleEncoding::Float32}, std::move(sender), m_levels,
                             m_speech);
    // A floor of 0.001 puts the speech threshold at 0.008, well below the 0.05 signal. From a
    // floor of 0 the first buffer would itself become the floor, and the threshold would rise to
    // its 0.08 cap, above the voice.
    m_levels.noise_floor = 0.001f;
    const auto voiced = as_bytes(std::vector<float>(480, 0.05f));  // 10 ms
    for (int i = 0; i < 3; ++i)
        callback.on_data(voiced);
    // Three buffers make 30 ms of voice, which is not enough; the fourth reaches 40 ms and counts
    // as speech.
    EXPECT_EQ(m_speech.last_speech_ms.load(), 1u);
    callback.on_data(voiced);
    // on_data takes no time argument, so the exact stamp is unknown here; moving past the seed of
    // 1 is what can be checked.
    EXPECT_GT(m_speech.last_speech_ms.load(), 1u);
}

// Moving the receiver into an inner block destroys it before any audio arrives. Sending then has
// nowhere to go, and the callback must carry on regardless.
TEST_F(CaptureCallbackTest, ChunksForAGoneSessionAreDropped) {
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    CaptureCallback callback({16000, 1, SampleEncoding::Float32}, std::move(sender), m_levels,
                             m_speech);
    { auto gone = std::move(receiver); }
    callback.on_data(as_bytes(std::vector<float>(320, 0.1f)));
    EXPECT_FLOAT_EQ(m_levels.peak_level.load(), 0.1f);  // measuring goes on
}

// The session gets 100 ms chunks: one second of 10 ms buffers gives ten of them, none sent
// short while the capture runs, and the stream they join to is the one an unbatched callback
// sends, tail included once the callback goes.
TEST_F(CaptureCallbackTest, BatchedChunksCarryTheSameStreamInSessionSizedPieces) {
    const CaptureFormat format{48000, 2, SampleEncoding::Int16};
    // The extra 333 frames are about 7 ms, less than one measuring block, and convert to 111
    // samples that no later buffer completes into a chunk.
    std::vector<std::int16_t> samples(48000 * 2 + 2 * 333);  // a little over one second
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(
            std::lround(std::sin(static_cast<double>(i) * 0.003) * 12000.0));
    const auto bytes = as_bytes(samples);
    const std::size_t buffer_bytes = 480 * 2 * sizeof(std::int16_t);  // 10 ms

    auto [plain_sender, plain_receiver] = make_unbounded_channel<AudioChunk>();
    CaptureCallback plain(format, std::move(plain_sender), m_levels, m_speech);
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    std::vector<AudioChunk> live;
    {
        CaptureCallback batched(format, std::move(sender), m_levels, m_speech,
                                SESSION_CHUNK_SAMPLES);
        for (std::size_t at = 0; at < bytes.size(); at += buffer_bytes) {
            const auto piece =
                std::span(bytes).subspan(at, std::min(buffer_bytes, bytes.size() - at));
            plain.on_data(piece);
            batched.on_data(piece);
            if (piece.size() == buffer_bytes) {  // the short tail waits for a whole 10 ms block
                EXPECT_GT(m_levels.peak_level.load(), 0.0f) << "every 10 ms buffer is measured";
            }
            // Cleared each round, so a nonzero peak in the next one comes from the new buffer and
            // not from an old value.
            m_levels.peak_level = 0.0f;
        }
        // Drained while the batched callback still exists, so the held tail cannot be among these
        // chunks.
        live = drain(receiver);
    }
    // Each 480-frame buffer yields 160 samples, so ten buffers fill one 1600-sample chunk and a
    // hundred buffers fill ten.
    ASSERT_EQ(live.size(), 10u);
    for (const auto& chunk : live)
        EXPECT_GE(chunk.size(), SESSION_CHUNK_SAMPLES);
    auto everything = live;
    for (auto& tail : drain(receiver))
        everything.push_back(std::move(tail));
    EXPECT_EQ(everything.size(), 11u) << "the held tail is sent when the callback goes";
    EXPECT_EQ(joined(everything), joined(drain(plain_receiver)));
}

// Buffers of any size, empty ones and ones ending inside a frame included, never make a short
// chunk while the capture runs.
TEST_F(CaptureCallbackTest, BatchedChunksFromRandomBufferSizes) {
    std::mt19937 random(7);
    std::vector<float> samples(44100 * 3);
    for (auto& sample : samples)
        sample = std::uniform_real_distribution<float>(-0.5f, 0.5f)(random);
    const auto bytes = as_bytes(samples);
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    std::size_t sent_samples = 0;
    {
        CaptureCallback batched({44100, 3, SampleEncoding::Float32}, std::move(sender), m_levels,
                                m_speech, SESSION_CHUNK_SAMPLES);
        std::size_t at = 0;
        while (at < bytes.size()) {
            // Sizes are in bytes and a frame is 12 bytes, so most cuts land inside a frame. A size
            // of 0 delivers an empty buffer and leaves the position unchanged.
            const std::size_t size = std::min<std::size_t>(
                std::uniform_int_distribution<std::size_t>(0, 9000)(random), bytes.size() - at);
            batched.on_data(std::span(bytes).subspan(at, size));
            at += size;
            // Draining after every buffer ties the minimum size to chunks sent during capture; the
            // tail drained after the block is only counted, as it may be short.
            for (const auto& chunk : drain(receiver)) {
                EXPECT_GE(chunk.size(), SESSION_CHUNK_SAMPLES);
                sent_samples += chunk.size();
            }
        }
    }
    for (const auto& chunk : drain(receiver))
        sent_samples += chunk.size();
    // 44100 Hz × 3 channels for one second of frames → 16000 output samples a second.
    EXPECT_NEAR(static_cast<double>(sent_samples), 16000.0, 2.0);
}

}  // namespace
}  // namespace quillet::audio
