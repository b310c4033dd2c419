/*
 * Runs open_capture against a scripted sound system and checks how it fails, how it runs and how
 * it shuts down. The fakes share one FakeDevice: a test sets its answers beforehand, the fake
 * input stores the callbacks it is given there, and the test then calls them as the device would.
 * Failures must leave no live stream and a closed queue. Shutdown must stop the stream while its
 * callback can still take a buffer, then flush what was held and close the queue.
 */
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/reference_audio.h"
#include "support/scoped_env.h"

namespace quillet::audio {
namespace {

// A sound system that cannot run in unit tests: answers and failures are scripted, the
// stream keeps its callbacks so the test can play the device.
struct FakeDevice {
    // Each error, when set, makes its one step fail; an empty optional lets that step succeed.
    std::optional<Error> device_error;
    std::optional<Error> config_error;
    // Valid by default, so a test case changes only the part it wants rejected.
    platform::InputConfig config{48000, 2, platform::SampleFormat::Float32, "f32"};
    std::optional<Error> build_error;
    std::optional<Error> play_error;

    // Kept here and not in the stream, so they can still be called from the stream's destructor
    // and outlast it.
    platform::InputDataCallback on_data;
    platform::InputErrorCallback on_error;
    bool playing = false;
    // Follows the stream object's lifetime, set by its constructor and cleared by its destructor,
    // whether or not it ever played.
    bool stream_alive = false;
    // Delivered by the stream's destructor, as a device may until it is stopped.
    std::vector<std::byte> last_buffer;
};

class FakeStream final : public platform::InputStream {
  public:
    explicit FakeStream(FakeDevice& device) : m_device(device) { m_device.stream_alive = true; }
    ~FakeStream() override {
        // Calls back into the capture while the stream is being destroyed. Whatever the callback
        // uses must therefore outlive the stream; releasing them in the other order would touch a
        // dead object.
        if (!m_device.last_buffer.empty())
            m_device.on_data(m_device.last_buffer);
        m_device.stream_alive = false;
    }
    ErrorOr<void> play() override {
        // On failure the stream already exists but playing stays false, so the caller has to
        // destroy what it built.
        if (m_device.play_error)
            return *m_device.play_error;
        m_device.playing = true;
        return {};
    }

  private:
    FakeDevice& m_device;
};

class FakeAudioInput final : public platform::AudioInput {
  public:
    explicit FakeAudioInput(FakeDevice& device) : m_device(device) {}
    ErrorOr<platform::InputDevice> default_input_device() override {
        if (m_device.device_error)
            return *m_device.device_error;
        return platform::InputDevice{"fake"};
    }
    ErrorOr<platform::InputConfig> default_input_config(const platform::InputDevice&) override {
        if (m_device.config_error)
            return *m_device.config_error;
        return m_device.config;
    }
    ErrorOr<std::unique_ptr<platform::InputStream>> build_input_stream(
        const platform::InputDevice&, const platform::InputConfig&,
        platform::InputDataCallback on_data, platform::InputErrorCallback on_error) override {
        // Returning here destroys the callbacks that were passed in, and nothing is left in the
        // device.
        if (m_device.build_error)
            return *m_device.build_error;
        // Stored before the stream is created, since the stream's destructor may need on_data.
        m_device.on_data = std::move(on_data);
        m_device.on_error = std::move(on_error);
        return std::unique_ptr<platform::InputStream>(std::make_unique<FakeStream>(m_device));
    }

  private:
    FakeDevice& m_device;
};

class OpenCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_STATE_HOME");
    }
    quillet::testing::TempFolder m_home;
    quillet::testing::ScopedEnv m_env;
    CaptureLevels m_levels;
    SpeechState m_speech;
};

TEST_F(OpenCapture, EachFailingStepHasItsOwnMessageAndClosesTheQueue) {
    using platform::SampleFormat;
    // message is the outermost text alone, whole is the full chain with its causes; a null whole
    // skips the second comparison. The build case expects the platform's own error with no context
    // added in front.
    struct Case {
        const char* name;
        void (*arrange)(FakeDevice&);
        const char* message;
        const char* whole;
    };
    const Case cases[] = {
        {"no device",
         [](FakeDevice& d) { d.device_error = Error("pa_context_connect", "Connection refused"); },
         "no default input device",
         "no default input device: pa_context_connect: Connection refused"},
        {"no config",
         [](FakeDevice& d) {
             d.config_error = Error("pa_context_get_source_info_by_name", "No such entity");
         },
         "failed to get default input config", nullptr},
        {"zero rate", [](FakeDevice& d) { d.config.sample_rate = 0; },
         "failed to get default input config",
         "failed to get default input config: invalid configuration: 0 Hz, 2 channels"},
        {"too many channels", [](FakeDevice& d) { d.config.channels = 65; },
         "failed to get default input config",
         "failed to get default input config: invalid configuration: 48000 Hz, 65 channels"},
        {"i32",
         [](FakeDevice& d) {
             // Formats outside the supported ones arrive as Other, and the error names them by the
             // text in the last field.
             d.config = {48000, 2, SampleFormat::Other, "i32"};
         },
         "unsupported sample format: i32", nullptr},
        {"u8",
         [](FakeDevice& d) {
             // Rate and channel count are valid here, so the format alone causes the refusal.
             d.config = {8000, 1, SampleFormat::Other, "u8"};
         },
         "unsupported sample format: u8", nullptr},
        {"build",
         [](FakeDevice& d) {
             d.build_error = Error("pa_stream_connect_record", "Invalid argument");
         },
         "pa_stream_connect_record", "pa_stream_connect_record: Invalid argument"},
        {"play",
         [](FakeDevice& d) { d.play_error = Error("pa_stream_cork", "Connection terminated"); },
         "failed to start stream", "failed to start stream: pa_stream_cork: Connection terminated"},
    };
    for (const Case& c : cases) {
        FakeDevice device;
        c.arrange(device);
        FakeAudioInput input(device);
        auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
        auto capture = open_capture(input, std::move(sender), m_levels, m_speech);
        // Stops the test here on an unexpected success, because error() is read right below.
        ASSERT_TRUE(capture.is_error()) << c.name;
        EXPECT_EQ(capture.error().message(), c.message) << c.name;
        if (c.whole) {
            EXPECT_EQ(capture.error().to_string(), c.whole) << c.name;
        }
        // In the play case the device still holds the data callback at this point, so the queue
        // can close only if the sender is not kept alive by that callback.
        EXPECT_TRUE(receiver.is_finished()) << c.name;
        // Matters most for the play case, the only one in which a stream was built and had to be
        // torn down again.
        EXPECT_FALSE(device.stream_alive) << c.name;
    }
}

TEST_F(OpenCapture, RunningStreamFeedsTheQueueAndReleaseStopsTheDeviceFirst) {
    FakeDevice device;
    device.config = {16000, 1, platform::SampleFormat::Int16, "i16"};
    FakeAudioInput input(device);
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    // An optional lets the test pick the moment of release with reset, while the device and the
    // receiver stay around to be inspected.
    std::optional<CaptureStream> capture;
    {
        auto opened = open_capture(input, std::move(sender), m_levels, m_speech);
        ASSERT_FALSE(opened.is_error()) << opened.error().to_string();
        // The device received its callbacks before this move, so they must not depend on the
        // address of the CaptureStream object; the on_data call below would go wrong otherwise.
        capture.emplace(opened.release_value());
    }
    EXPECT_TRUE(device.playing);

    // 16 kHz mono needs no rate change, so samples map one to one and the expected chunk can be
    // worked out by hand.
    device.on_data(testing::as_bytes(std::vector<std::int16_t>{100, 200, 300}));
    // Audio goes to the session in 100 ms chunks: three samples are held for now.
    EXPECT_FALSE(receiver.try_receive());

    ::testing::internal::CaptureStderr();
    // The error callback only reports: the stream stays alive, and the buffer delivered at
    // shutdown is still accepted.
    device.on_error("Connection terminated");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "audio stream error: Connection terminated\n");

    // A buffer delivered while the device stops still arrives with what was held; then the
    // queue closes. Through float and back, truncated: 100 / 32767 × 32767 lands just below
    // 100; the converter keeps its newest sample back, so 400 never comes out.
    device.last_buffer = testing::as_bytes(std::vector<std::int16_t>{400});
    // Runs the whole shutdown: the stream's destructor delivers 400, which releases the sample
    // held for 300, then the callback sends its short chunk and the sender goes away.
    capture.reset();
    EXPECT_FALSE(device.stream_alive);
    // A closed queue counts as finished only once it is empty, so the flushed chunk has to be
    // received first.
    ASSERT_FALSE(receiver.is_finished());
    EXPECT_EQ(receiver.try_receive(), std::optional(AudioChunk{99, 199, 299}));
    EXPECT_TRUE(receiver.is_finished());
}

}  // namespace
}  // namespace quillet::audio
