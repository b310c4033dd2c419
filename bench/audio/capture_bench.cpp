// Cost of the capture callback per device buffer, next to speexdsp's resampler converting
// the same buffers. Run a Release build: quillet_audio_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "allocation_counter.h"
#include "audio/capture_callback.h"
#include "audio/resampler.h"

namespace {

using quillet::audio::AudioChunk;
using quillet::audio::CaptureCallback;
using quillet::audio::SampleEncoding;

// Times the capture callback, its resampling step and speexdsp's resampler on the same synthetic
// buffers. Samples come from signal; device_bytes packs them in the device's encoding for the
// callback, and mono averages the channels for the resamplers. The benchmark functions build their
// input and converter before the timed loop, then pass through report_load, which makes figures
// for different rates and buffer lengths comparable. main redirects the log location before any
// benchmark runs and removes the temporary folder at the end.
struct Input {
    std::uint32_t rate;
    std::uint32_t channels;
    // Selects the byte layout in device_bytes and, in speex_resampler, the integer or the float
    // calls.
    SampleEncoding encoding;
};

constexpr Input STEREO_48K_F32{48000, 2, SampleEncoding::Float32};
constexpr Input MONO_44K_S16{44100, 1, SampleEncoding::Int16};

// A voice-like level: a tone with some noise, interleaved.
std::vector<float> signal(const Input& input, std::size_t frames) {
    // The fixed seed repeats the same noise on each call, so the callback and both resamplers work
    // on the same signal.
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> samples(frames * input.channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Integer division gives the channels of one frame the same time: in stereo, samples 6 and
        // 7 both belong to frame 3. The tone is then equal in both and just the noise differs.
        const auto frame = static_cast<float>(i / input.channels);
        // An amplitude of 0.3 plus noise of deviation 0.01 stays far inside -1 to 1, which the
        // unclamped conversions to 16 bits further down rely on.
        samples[i] =
            0.3f * std::sin(frame * 2.0f * 3.14159265f * 220.0f / input.rate) + noise(random);
    }
    return samples;
}

std::vector<std::byte> device_bytes(const Input& input, std::size_t frames) {
    const std::vector<float> samples = signal(input, frames);
    std::vector<std::byte> bytes;
    if (input.encoding == SampleEncoding::Float32) {
        bytes.resize(samples.size() * sizeof(float));
        std::memcpy(bytes.data(), samples.data(), bytes.size());
    } else {
        std::vector<std::int16_t> integers;
        // The cast truncates toward zero: 0.3 * 32767 = 9830.1 becomes 9830.
        for (const float sample : samples)
            integers.push_back(static_cast<std::int16_t>(sample * 32767.0f));
        bytes.resize(integers.size() * sizeof(std::int16_t));
        std::memcpy(bytes.data(), integers.data(), bytes.size());
    }
    return bytes;
}

// Averages the channels of each frame, so the result holds one sample per frame: a stereo pair of
// 0.2 and 0.4 gives 0.3. It is called before the timed loops, which keeps down-mixing out of the
// resampler figures.
std::vector<float> mono(const Input& input, std::size_t frames) {
    const std::vector<float> samples = signal(input, frames);
    std::vector<float> result;
    for (std::size_t i = 0; i < samples.size(); i += input.channels) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < input.channels; ++c)
            sum += samples[i + c];
        result.push_back(sum / static_cast<float>(input.channels));
    }
    return result;
}

// CPU time per second of real-time input, shown with its unit (167us = 0.0167 % of a core).
void report_load(benchmark::State& state, const Input& input, std::size_t frames) {
    const double buffer_seconds = static_cast<double>(frames) / input.rate;
    using benchmark::Counter;
    // The rate flag multiplies the buffer's length by the iterations and divides by the CPU time;
    // kInvert turns that round. At 1.67 us per 10 ms buffer, 0.01 / 0.00000167 is about 5988 audio
    // seconds per CPU second, shown inverted as 167us.
    state.counters["cpu_per_audio_s"] =
        Counter(buffer_seconds, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

// The whole callback: decode, level and voice detection, down-mix, resampling, and the
// hand-off of the chunk to the session's queue.
void capture_callback(benchmark::State& state, Input input) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    const std::vector<std::byte> bytes = device_bytes(input, frames);
    auto [sender, receiver] = quillet::make_unbounded_channel<AudioChunk>();
    // levels and speech are declared before the callback that is given them, so they are destroyed
    // after it.
    quillet::audio::CaptureLevels levels;
    quillet::SpeechState speech;
    CaptureCallback callback({input.rate, input.channels, input.encoding}, std::move(sender),
                             levels, speech);
    callback.on_data(bytes);  // the once-per-capture log line is not part of the steady state
    while (receiver.try_receive()) {
    }

    std::uint64_t allocations = 0;
    std::uint64_t round = 0;
    for (auto _ : state) {
        // Taking the difference around on_data leaves out allocations made by draining or by the
        // benchmark library. The counter is per thread, so it sees what on_data allocates on this
        // thread.
        const std::uint64_t before = quillet::bench::allocations_on_this_thread();
        callback.on_data(bytes);
        allocations += quillet::bench::allocations_on_this_thread() - before;
        // Drained as often as a session drains it, so emptied nodes come back for reuse.
        if ((++round & 31) == 0) {
            // The mask is zero on rounds 32, 64, 96 and so on. The timer is paused because
            // emptying the queue is the consumer's work, not the callback's.
            state.PauseTiming();
            while (receiver.try_receive()) {
            }
            state.ResumeTiming();
        }
    }
    report_load(state, input, frames);
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// The resampling step alone, on the down-mixed buffer.
void quillet_resampler(benchmark::State& state, Input input) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    const std::vector<float> samples = mono(input, frames);
    quillet::audio::Resampler resampler(input.rate);
    std::vector<std::int16_t> output;
    // clear keeps the capacity, so the loop does not reallocate as long as a call yields at most
    // one output sample per input frame.
    output.reserve(frames);
    for (auto _ : state) {
        output.clear();
        resampler.process(samples, output);
        benchmark::DoNotOptimize(output.data());
    }
    report_load(state, input, frames);
}

struct SpeexDeleter {
    void operator()(SpeexResamplerState* resampler) const { speex_resampler_destroy(resampler); }
};

// speexdsp converting the same buffers to 16 kHz: the down-mixed mono buffer (float or
// 16-bit as the device delivers it), or the interleaved channels as they are.
enum class SpeexInput { Mono, Interleaved };

void speex_resampler(benchmark::State& state, Input input, int quality, SpeexInput kind) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    // Must agree with the buffer chosen below: a two-channel state reads frames * 2 values, which
    // the interleaved signal holds and the mono one does not.
    const std::uint32_t channels = kind == SpeexInput::Mono ? 1 : input.channels;
    int error = 0;
    std::unique_ptr<SpeexResamplerState, SpeexDeleter> resampler(
        speex_resampler_init(channels, input.rate, 16000, quality, &error));
    // SkipWithError marks the run as failed but does not leave the function, hence the return.
    if (!resampler) {
        state.SkipWithError("speex_resampler_init failed");
        return;
    }
    const std::vector<float> floats =
        kind == SpeexInput::Mono ? mono(input, frames) : signal(input, frames);
    std::vector<std::int16_t> integers;
    for (const float sample : floats)
        integers.push_back(static_cast<std::int16_t>(sample * 32767.0f));
    // Converting down to 16 kHz needs less room than this: 480 frames at 48 kHz become about 160.
    std::vector<float> float_out(frames * channels);
    std::vector<std::int16_t> integer_out(frames * channels);

    for (auto _ : state) {
        // speexdsp overwrites both lengths with the frames it consumed and produced, so they are
        // set again on each iteration. They count frames per channel, not interleaved samples.
        spx_uint32_t in_length = static_cast<spx_uint32_t>(frames);
        spx_uint32_t out_length = static_cast<spx_uint32_t>(frames);
        if (input.encoding == SampleEncoding::Int16) {
            if (channels == 1)
                speex_resampler_process_int(resampler.get(), 0, integers.data(), &in_length,
                                            integer_out.data(), &out_length);
            else
                speex_resampler_process_interleaved_int(
                    resampler.get(), integers.data(), &in_length, integer_out.data(), &out_length);
            benchmark::DoNotOptimize(integer_out.data());
        } else {
            if (channels == 1)
                speex_resampler_process_float(resampler.get(), 0, floats.data(), &in_length,
                                              float_out.data(), &out_length);
            else
                speex_resampler_process_interleaved_float(
                    resampler.get(), floats.data(), &in_length, float_out.data(), &out_length);
            benchmark::DoNotOptimize(float_out.data());
        }
    }
    report_load(state, input, frames);
}

// 10 ms and 20 ms device buffers.
void stereo_48k(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(480)->Arg(960);
}
void mono_44k(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(441)->Arg(882);
}

// The second argument is the label in the benchmark's name and the rest are passed after state.
// Apply adds the two buffer lengths, so one registration gives two runs.
BENCHMARK_CAPTURE(capture_callback, f32_48k_stereo, STEREO_48K_F32)->Apply(stereo_48k);
BENCHMARK_CAPTURE(quillet_resampler, f32_48k_stereo, STEREO_48K_F32)->Apply(stereo_48k);
BENCHMARK_CAPTURE(speex_resampler, q0_f32_48k_mono, STEREO_48K_F32, 0, SpeexInput::Mono)
    ->Apply(stereo_48k);
BENCHMARK_CAPTURE(speex_resampler, q3_f32_48k_mono, STEREO_48K_F32, 3, SpeexInput::Mono)
    ->Apply(stereo_48k);
BENCHMARK_CAPTURE(speex_resampler, q3_f32_48k_stereo, STEREO_48K_F32, 3, SpeexInput::Interleaved)
    ->Apply(stereo_48k);

BENCHMARK_CAPTURE(capture_callback, s16_44k_mono, MONO_44K_S16)->Apply(mono_44k);
BENCHMARK_CAPTURE(quillet_resampler, s16_44k_mono, MONO_44K_S16)->Apply(mono_44k);
BENCHMARK_CAPTURE(speex_resampler, q0_s16_44k_mono, MONO_44K_S16, 0, SpeexInput::Mono)
    ->Apply(mono_44k);
BENCHMARK_CAPTURE(speex_resampler, q3_s16_44k_mono, MONO_44K_S16, 3, SpeexInput::Mono)
    ->Apply(mono_44k);

}  // namespace

// The callback logs its first buffer to app.log under HOME: keep that out of the user's.
int main(int argc, char** argv) {
    std::string folder = (std::filesystem::temp_directory_path() / "quillet-bench-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the writable string. The environment is
    // changed before any callback can log.
    if (::mkdtemp(folder.data()) == nullptr)
        return 1;
    ::setenv("HOME", folder.c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    // With an error_code, a failed removal neither throws nor changes the exit status.
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
