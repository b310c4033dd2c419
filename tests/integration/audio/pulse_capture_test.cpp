// Capture from a real PulseAudio daemon whose default source is a virtual microphone.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "audio/level_detector.h"
#include "core/clock.h"
#include "core/speech_state.h"
#include "platform/linux/pulse_audio_input.h"
#include "support/scoped_env.h"

namespace quillet::audio {
namespace {

using namespace std::chrono_literals;

// Drives open_capture against a sound server started for the test in a temporary folder, and
// against sockets with no working server behind them. The PulseCapture fixture points PULSE_SERVER
// at its own server's socket, so the input connects there and not to the desktop's daemon. The
// tests take the same path: create an input, make a channel and hand its sender to open_capture;
// where opening succeeds, next_chunk pulls audio from the receiver. The speech test then compares
// the loudness curve of what it heard with a reference converted by sox.
void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Single quotes keep spaces and shell characters in the path literal. The path itself must hold no
// single quote, which would end the quoting early.
std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// The next chunk; nothing once capture has closed the queue (or after `timeout`, a failure).
std::optional<AudioChunk> next_chunk(UnboundedReceiver<AudioChunk>& receiver,
                                     std::chrono::milliseconds timeout = 10s) {
    for (;;) {
        // Taken before the end is checked, so a chunk still queued when capture closes is returned
        // before the nullopt.
        if (auto chunk = receiver.try_receive())
            return chunk;
        if (receiver.is_finished())
            return std::nullopt;
        // Shared with the handler, because after a timeout this function returns while the handler
        // may still be registered and fire later.
        auto ready = std::make_shared<std::promise<void>>();
        auto woken = ready->get_future();
        receiver.wait_ready([ready](boost::system::error_code) { ready->set_value(); });
        // The timeout bounds each wait, not the whole call: a wake-up that brings no chunk goes
        // round the loop and waits afresh.
        if (woken.wait_for(timeout) != std::future_status::ready) {
            ADD_FAILURE() << "no audio within " << timeout.count() << " ms";
            return std::nullopt;
        }
    }
}

std::vector<std::int16_t> read_pcm16(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd last byte is dropped: 5 bytes give 2 samples. A file that can't be opened gives an
    // empty vector, not an error.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Both ends are inclusive, so a span from 3 to 5 has length 3 and a single sample has length 1.
struct Span {
    std::size_t first = 0;
    std::size_t last = 0;
    [[nodiscard]] std::size_t length() const { return last - first + 1; }
};

// Runs from the first to the last sample beyond the threshold, quieter ones between them included;
// nullopt when none is loud. With threshold 655, {0, 900, 10, -800, 0} gives 1 to 3.
std::optional<Span> loud_span(const std::vector<std::int16_t>& samples, int threshold) {
    std::optional<Span> span;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > threshold) {
            if (!span)
                span = Span{i, i};
            span->last = i;
        }
    }
    return span;
}

// Loudness per 20 ms from `first` on.
std::vector<double> envelope(const std::vector<std::int16_t>& samples, std::size_t first,
                             std::size_t windows) {
    std::vector<double> result;
    for (std::size_t w = 0; w < windows; ++w) {
        double sum = 0.0;
        // 320 samples are 20 ms at 16 kHz. A window that runs past the end sums what is there but
        // is still divided by 320, so the missing part counts as silence.
        for (std::size_t i = first + w * 320; i < first + (w + 1) * 320 && i < samples.size(); ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        result.push_back(std::sqrt(sum / 320.0));
    }
    return result;
}

// Pearson correlation: 1 for the same shape whatever the volume. b must be at least as long as a.
// Empty or constant input gives NaN, which fails a greater-than check.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const double mean_a = std::accumulate(a.begin(), a.end(), 0.0) / a.size();
    const double mean_b = std::accumulate(b.begin(), b.end(), 0.0) / b.size();
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - mean_a) * (b[i] - mean_b);
        aa += (a[i] - mean_a) * (a[i] - mean_a);
        bb += (b[i] - mean_b) * (b[i] - mean_b);
    }
    return ab / std::sqrt(aa * bb);
}

// The three values become words of the microphone command line, unquoted, so format must be a
// single shell word.
struct MicrophoneSpec {
    const char* format;
    std::uint32_t rate;
    std::uint32_t channels;
};

// GoogleTest finds this by its name and argument type and uses it to show the parameter in failure
// messages instead of raw bytes.
void PrintTo(const MicrophoneSpec& desc, std::ostream* out) {
    *out << desc.format << " " << desc.rate << " Hz " << desc.channels << " ch";
}

class PulseCapture : public ::testing::TestWithParam<MicrophoneSpec> {
  protected:
    void SetUp() override {
        // The environment is set before the server starts because the command inherits it. With
        // XDG_STATE_HOME unset, programs following the XDG convention keep their state under this
        // HOME.
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_STATE_HOME");
        start_server();
        m_env.set("PULSE_SERVER", "unix:" + (microphone() / "runtime" / "native").string());
    }
    // Kept apart from SetUp so that a test can bring the server back after stop_server. The folder
    // is the same each time, so PULSE_SERVER stays valid.
    void start_server() {
        const MicrophoneSpec desc = GetParam();
        run(std::string(QUILLET_TEST_MICROPHONE) + " start " + quoted(microphone()) + " " +
            desc.format + " " + std::to_string(desc.rate) + " " + std::to_string(desc.channels) +
            " >/dev/null");
        // Reached even when the command failed, since the assertion in run returns from run only;
        // TearDown then still issues the stop.
        m_started = true;
    }
    void TearDown() override {
        if (m_started)
            stop_server();
    }
    void stop_server() {
        // Cleared first, so that TearDown doesn't repeat a stop that a test has already made or
        // that failed.
        m_started = false;
        run(std::string(QUILLET_TEST_MICROPHONE) + " stop " + quoted(microphone()));
    }
    std::filesystem::path microphone() const { return m_home.path() / "microphone"; }

    quillet::testing::TempFolder m_home;
    quillet::testing::ScopedEnv m_env;
    CaptureLevels m_levels;
    SpeechState m_speech;
    bool m_started = false;
};

TEST_P(PulseCapture, SpeechArrivesAsSixteenKilohertzChunksAndMovesLastSpeech) {
    const auto wav = m_home.path() / "speech.wav";
    const auto reference_file = m_home.path() / "speech16k.raw";
    run("espeak-ng -w " + quoted(wav) +
        " 'The quick brown fox jumps over the lazy dog, twice.' >/dev/null");
    // Only the reference goes through sox. The server plays the original WAV, so the captured
    // samples have been resampled independently of it.
    run("sox " + quoted(wav) + " -r 16000 -e signed-integer -b 16 -c 1 -t raw " +
        quoted(reference_file));
    const std::vector<std::int16_t> reference = read_pcm16(reference_file);

    // A marker that no current wall-clock time equals: any detected speech would replace it.
    m_speech.last_speech_ms = 1;
    auto input = platform::linux_desktop::create_pulse_audio_input();
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    auto opened = open_capture(*input, std::move(sender), m_levels, m_speech);
    ASSERT_FALSE(opened.is_error()) << opened.error().to_string();
    // Held in an optional so that the test can destroy the stream midway and watch the queue
    // close.
    std::optional<CaptureStream> capture(opened.release_value());

    std::vector<std::int16_t> heard;
    // Waits by counting audio instead of sleeping. Whole chunks are appended, so it may overshoot:
    // asking for 1 sample takes one chunk.
    auto listen_for = [&](std::size_t samples) {
        const std::size_t until = heard.size() + samples;
        while (heard.size() < until) {
            auto chunk = next_chunk(receiver);
            if (!chunk)
                return;
            ASSERT_FALSE(chunk->empty());
            heard.insert(heard.end(), chunk->begin(), chunk->end());
        }
    };

    // Silence first: nothing counts as speech.
    listen_for(16000 * 3 / 10);
    // An assertion inside the lambda ends only the lambda, so its failure has to be checked here.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_EQ(m_speech.last_speech_ms.load(), 1u);

    const std::uint64_t play_started = clock::wall_ms();
    std::atomic<bool> played{false};
    // The play command blocks until it returns, so it runs on its own thread while this one keeps
    // reading chunks.
    std::thread player([&] {
        run(std::string(QUILLET_TEST_MICROPHONE) + " play " + quoted(microphone()) + " " +
            quoted(wav));
        // Set even when playing failed, because run returns normally after a failed assertion;
        // otherwise the loop below would not see the player end.
        played = true;
    });
    // Chunks keep coming every fragment, so checking the flag per chunk waits on audio.
    while (!played) {
        listen_for(1);
        // Leaves the loop and not the test: the thread must be joined first, as destroying a
        // joinable std::thread terminates the process.
        if (::testing::Test::HasFailure())
            break;
    }
    player.join();
    listen_for(16000 / 5);  // the tail of playback still on its way
    const std::uint64_t after_speech = m_speech.last_speech_ms.load();
    listen_for(16000 / 2);  // then half a second of silence
    EXPECT_EQ(m_speech.last_speech_ms.load(), after_speech)
        << "silence after speech counted as speech";
    // Also proves that speech was noticed at all, since the marker 1 would fail here.
    EXPECT_GE(after_speech, play_started);

    // Releasing capture stops the device and closes the queue.
    capture.reset();
    while (auto chunk = next_chunk(receiver))
        heard.insert(heard.end(), chunk->begin(), chunk->end());
    // next_chunk returns nothing on a timeout as well; this tells a closed queue from one that
    // merely went quiet.
    EXPECT_TRUE(receiver.is_finished());

    // The speech in what was heard is as long as the played speech, within one 20 ms
    // fragment (320 samples), and has its shape.
    constexpr int threshold = 32767 / 50;
    // The threshold is 655, about 2 % of full scale, and is applied to both recordings so that
    // their spans are comparable.
    const auto played_span = loud_span(reference, threshold);
    const auto heard_span = loud_span(heard, threshold);
    ASSERT_TRUE(played_span && heard_span);
    EXPECT_NEAR(static_cast<double>(heard_span->length()),
                static_cast<double>(played_span->length()), 320.0);
    // Whole windows only: 40100 samples give 125. Each envelope starts at its own first loud
    // sample, which cancels the delay before playback was heard.
    const std::size_t windows = played_span->length() / 320;
    EXPECT_GT(correlation(envelope(reference, played_span->first, windows),
                          envelope(heard, heard_span->first, windows)),
              0.95);
}

TEST_P(PulseCapture, RunningErrorsGoToStandardErrorAndTheNextCaptureReconnects) {
    auto input = platform::linux_desktop::create_pulse_audio_input();
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    auto opened = open_capture(*input, std::move(sender), m_levels, m_speech);
    ASSERT_FALSE(opened.is_error()) << opened.error().to_string();
    CaptureStream capture = opened.release_value();
    // A first chunk shows that the stream is running, so stopping the server hits a live capture
    // and not one still starting.
    ASSERT_TRUE(next_chunk(receiver));

    // Standard error goes to a pipe for the time the server disappears.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipe_ends[1], STDERR_FILENO);
    // The stop command inherits the redirected descriptor, so anything it wrote to standard error
    // would land in the pipe and break the exact comparison.
    stop_server();
    pollfd readable{pipe_ends[0], POLLIN, 0};
    // Bounds the wait: without a message the text stays empty and the comparison fails, where a
    // bare read would block.
    const int ready = ::poll(&readable, 1, 10'000);
    std::string text(256, '\0');
    const ssize_t length = ready == 1 ? ::read(pipe_ends[0], text.data(), text.size()) : 0;
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    EXPECT_EQ(text, "audio stream error: Connection terminated\n");

    // The same input connects anew once a server is back.
    start_server();
    // The first sender was moved into the earlier capture, which is still held here, so the new
    // capture needs its own channel.
    auto [next_sender, next_receiver] = make_unbounded_channel<AudioChunk>();
    auto reopened = open_capture(*input, std::move(next_sender), m_levels, m_speech);
    ASSERT_FALSE(reopened.is_error()) << reopened.error().to_string();
    EXPECT_TRUE(next_chunk(next_receiver));
}

TEST_P(PulseCapture, UnsupportedSampleFormatIsNamed) {
    // pactl follows PULSE_SERVER to the test's server. The null sink's monitor becomes the default
    // source, and its 32-bit integer format is the one to be refused.
    run("pactl load-module module-null-sink sink_name=wide format=s32le rate=48000 channels=2"
        " >/dev/null && pactl set-default-source wide.monitor");
    auto input = platform::linux_desktop::create_pulse_audio_input();
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    auto opened = open_capture(*input, std::move(sender), m_levels, m_speech);
    ASSERT_TRUE(opened.is_error());
    EXPECT_EQ(opened.error().message(), "unsupported sample format: i32");
    // A failed open must also close the queue, or a reader would wait for audio that never comes.
    EXPECT_TRUE(receiver.is_finished());
}

// 48000 Hz is exactly 3 times the 16000 Hz output, while 44100 Hz is 2.75625 times, so both whole
// and fractional ratios are covered.
INSTANTIATE_TEST_SUITE_P(Microphones, PulseCapture,
                         ::testing::Values(MicrophoneSpec{"float32le", 48000, 2},
                                           MicrophoneSpec{"s16le", 44100, 1}),
                         [](const auto& test) {
                             // GoogleTest allows only letters, digits and underscores here, as in
                             // float32le_48000_2.
                             return std::string(test.param.format) + "_" +
                                    std::to_string(test.param.rate) + "_" +
                                    std::to_string(test.param.channels);
                         });

class NoServer : public ::testing::Test {
  protected:
    void SetUp() override { m_env.set("HOME", m_home.path().string()); }
    quillet::testing::TempFolder m_home;
    quillet::testing::ScopedEnv m_env;
    CaptureLevels m_levels;
    SpeechState m_speech;
};

TEST_F(NoServer, NothingListeningFailsAtOnceWithoutStartingAServer) {
    const auto socket_path = m_home.path() / "native";
    m_env.set("PULSE_SERVER", "unix:" + socket_path.string());
    auto input = platform::linux_desktop::create_pulse_audio_input();
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    auto opened = open_capture(*input, std::move(sender), m_levels, m_speech);
    ASSERT_TRUE(opened.is_error());
    EXPECT_EQ(opened.error().message(), "no default input device");
    EXPECT_EQ(opened.error().to_string(),
              "no default input device: pa_context_connect: Connection refused");
    EXPECT_TRUE(receiver.is_finished());
}

TEST_F(NoServer, ServerThatNeverAnswersTimesOut) {
    // Connections are queued by the kernel but nobody ever reads them.
    const auto socket_path = m_home.path() / "silent";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the copy stops one byte short, so the path stays terminated; on
    // Linux it has to fit in 107 bytes.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    m_env.set("PULSE_SERVER", "unix:" + socket_path.string());

    auto input = platform::linux_desktop::create_pulse_audio_input(200ms);
    auto [sender, receiver] = make_unbounded_channel<AudioChunk>();
    auto opened = open_capture(*input, std::move(sender), m_levels, m_speech);
    ::close(listener);
    // Asserted only after the listener is closed, because a failed assertion leaves the test at
    // once.
    ASSERT_TRUE(opened.is_error());
    EXPECT_EQ(opened.error().to_string(),
              "no default input device: pa_context_connect: no answer from the sound server "
              "within 200 ms");
}

}  // namespace
}  // namespace quillet::audio
