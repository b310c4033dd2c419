/*
 * Records from a PulseAudio server, hiding its asynchronous calls behind methods that block until
 * an answer, a failure or a timeout. PulseAudioInput opens a Connection on first need and shares
 * it with the streams it builds. The usual order is device, config, build, play: the config step
 * also remembers the channel map that the build step uses, and a built stream stays paused until
 * played. Requests are made with the loop's lock held, and their callbacks run on the loop's
 * thread, store a result and signal the waiting caller. Recorded bytes go straight from that
 * thread to the caller's data callback.
 */
#include "platform/linux/pulse_audio_input.h"

#include <pulse/pulseaudio.h>

#include <bit>
#include <optional>
#include <string>
#include <utility>

#include "core/app_identity.h"

namespace quillet::platform::linux_desktop {

namespace {

// The device name the server resolves to whatever source is the default when asked.
constexpr const char* DEFAULT_SOURCE = "@DEFAULT_SOURCE@";
// Small fragments keep the level meter and voice detector lively.
constexpr pa_usec_t FRAGMENT_USEC = 20'000;

// The context keeps only its latest error, so this has to be called right after the failure,
// before another request can replace it.
Error pulse_error(const char* call, pa_context* context) {
    return Error(call, pa_strerror(pa_context_errno(context)));
}

// Names the call that went unanswered and the limit it was given, for example 5000 ms.
Error timeout_error(const char* call, std::chrono::milliseconds timeout) {
    return Error(
        call, "no answer from the sound server within " + std::to_string(timeout.count()) + " ms");
}

// Only big-endian formats get a suffix. On a little-endian machine native gives "" and reversed
// gives "be"; on a big-endian one the comparison flips, so native gives "be" and reversed gives
// "".
std::string endian_suffix(bool native) {
    const bool little = std::endian::native == std::endian::little;
    return (native == little) ? "" : "be";
}

// Short names in the style error texts show ("f32", "i16", "i32", ...).
InputConfig describe_spec(const pa_sample_spec& desc) {
    InputConfig config;
    config.sample_rate = desc.rate;
    config.channels = desc.channels;
    // The two formats that build_input_stream can open return here. Every other one is marked
    // Other below and gets a name only so that the refusal can say what the source uses.
    switch (desc.format) {
        case PA_SAMPLE_FLOAT32NE:
            config.format = SampleFormat::Float32;
            config.format_name = "f32";
            return config;
        case PA_SAMPLE_S16NE:
            config.format = SampleFormat::Int16;
            config.format_name = "i16";
            return config;
        default:
            break;
    }
    config.format = SampleFormat::Other;
    switch (desc.format) {
        case PA_SAMPLE_U8:
            config.format_name = "u8";
            break;
        case PA_SAMPLE_ALAW:
            config.format_name = "alaw";
            break;
        case PA_SAMPLE_ULAW:
            config.format_name = "ulaw";
            break;
        case PA_SAMPLE_S32NE:
        case PA_SAMPLE_S32RE:
            // PA_SAMPLE_S32RE on a little-endian machine passes false and becomes "i32be".
            config.format_name = "i32" + endian_suffix(desc.format == PA_SAMPLE_S32NE);
            break;
        case PA_SAMPLE_S24NE:
        case PA_SAMPLE_S24RE:
            config.format_name = "i24" + endian_suffix(desc.format == PA_SAMPLE_S24NE);
            break;
        case PA_SAMPLE_S24_32NE:
        case PA_SAMPLE_S24_32RE:
            config.format_name = "i24in32" + endian_suffix(desc.format == PA_SAMPLE_S24_32NE);
            break;
        case PA_SAMPLE_S16RE:
            config.format_name = "i16" + endian_suffix(false);
            break;
        case PA_SAMPLE_FLOAT32RE:
            config.format_name = "f32" + endian_suffix(false);
            break;
        default: {
            // The library returns null for a format it does not know, and a std::string cannot be
            // made from null.
            const char* name = pa_sample_format_to_string(desc.format);
            config.format_name = name ? name : "unknown";
            break;
        }
    }
    return config;
}

// Wakes the threads blocked in pa_threaded_mainloop_wait. The 0 means the loop does not pause
// until a waiter has taken the result, so results must be stored where they outlast the callback.
void signal_mainloop(void* mainloop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

// Holds the loop's lock for a scope. It is for threads other than the loop's own: callbacks
// already run with the lock held and must not take it again.
class MainloopLock {
  public:
    explicit MainloopLock(pa_threaded_mainloop* mainloop) : m_mainloop(mainloop) {
        pa_threaded_mainloop_lock(m_mainloop);
    }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;
    ~MainloopLock() { pa_threaded_mainloop_unlock(m_mainloop); }

  private:
    pa_threaded_mainloop* m_mainloop;
};

// Dropping the reference does not stop the operation. Its callback could still run, which is why
// finish() cancels first when it gives up.
struct OperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
using OperationHandle = std::unique_ptr<pa_operation, OperationDeleter>;

// A threaded main loop with a context connected to the server.
class Connection {
  public:
    // Blocks until the context is ready, has failed or the timeout is over. A returned connection
    // has been ready at least once but may be lost later, which is_ready() tells.
    static ErrorOr<std::shared_ptr<Connection>> open(std::chrono::milliseconds timeout);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        // Stopping first means no callback can run while the context goes away.
        if (m_mainloop)
            pa_threaded_mainloop_stop(m_mainloop);
        // Either pointer can be null here, because open() drops a half-built connection when a
        // step fails.
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        // The loop is freed last because the context was created on its api and uses it until
        // released.
        if (m_mainloop)
            pa_threaded_mainloop_free(m_mainloop);
    }

    [[nodiscard]] pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    [[nodiscard]] pa_context* context() const { return m_context; }
    [[nodiscard]] std::chrono::milliseconds timeout() const { return m_timeout; }

    // Takes the lock itself, so it is meant for callers that do not hold it yet.
    [[nodiscard]] bool is_ready() const {
        MainloopLock lock(m_mainloop);
        return pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    // With the lock held: waits for `done` (re-checked at every signal of the loop) or the
    // timeout, whichever comes first; tells whether `done` came true.
    template <typename Done>
    [[nodiscard]] bool wait_until(Done done) const {
        // Lives on this stack frame and is written by the timer on the loop's thread. That holds
        // because the timer is freed, under the lock, before the function returns.
        struct Deadline {
            pa_threaded_mainloop* mainloop;
            bool passed = false;
        } deadline{m_mainloop};
        timeval when{};
        pa_gettimeofday(&when);
        // Milliseconds become microseconds: a timeout of 5000 gives 5,000,000.
        pa_timeval_add(&when, static_cast<pa_usec_t>(m_timeout.count()) * PA_USEC_PER_MSEC);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
        pa_time_event* timer = api->time_new(
            api, &when,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
                auto* target = static_cast<Deadline*>(data);
                target->passed = true;
                pa_threaded_mainloop_signal(target->mainloop, 0);
            },
            &deadline);
        // The condition is tested before the first wait, so a result that arrived earlier is not
        // missed. Waiting releases the lock, which lets the loop's thread run callbacks, and takes
        // it back before the next test.
        while (!done() && !deadline.passed)
            pa_threaded_mainloop_wait(m_mainloop);
        api->time_free(timer);
        // Asked once more, so a result that arrives together with the timer still counts as
        // success.
        return done();
    }

    // With the lock held: waits for an operation whose callback sets `finished`.
    [[nodiscard]] ErrorOr<void> finish(pa_operation* raw, const char* call, const bool& finished) {
        // The library returns no operation when it could not even send the request; the reason is
        // then in the context.
        if (!raw)
            return pulse_error(call, m_context);
        OperationHandle operation(raw);
        pa_context* context = m_context;
        // A lost server would never run the callback, so a failed or closed context ends the wait
        // too. `finished` is a reference to the caller's flag, which the callback changes while
        // this thread waits.
        const bool settled = wait_until(
            [&] { return finished || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); });
        if (!settled || !finished) {
            // Cancelled so that the callback never touches the caller's result afterwards.
            pa_operation_cancel(operation.get());
            // Tells the two failures apart: a context no longer ready has an error of its own to
            // report, while a ready one simply did not answer in time.
            if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
                return pulse_error(call, m_context);
            return timeout_error(call, m_timeout);
        }
        return {};
    }

  private:
    explicit Connection(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

    std::chrono::milliseconds m_timeout;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
};

ErrorOr<std::shared_ptr<Connection>> Connection::open(std::chrono::milliseconds timeout) {
    // The constructor is private, out of reach for std::make_shared, so the object is created with
    // new. From here on each early return cleans up through the destructor.
    std::shared_ptr<Connection> connection(new Connection(timeout));
    connection->m_mainloop = pa_threaded_mainloop_new();
    if (!connection->m_mainloop)
        return Error("pa_threaded_mainloop_new", "out of memory");
    const std::string name(identity::PRODUCT_NAME);
    connection->m_context =
        pa_context_new(pa_threaded_mainloop_get_api(connection->m_mainloop), name.c_str());
    if (!connection->m_context)
        return Error("pa_context_new", "out of memory");
    pa_context* context = connection->m_context;
    // Set before connecting so that no state change goes by without a signal. Until the loop is
    // started below, no other thread runs callbacks, so these steps need no lock.
    pa_context_set_state_callback(
        context, [](pa_context*, void* mainloop) { signal_mainloop(mainloop); },
        connection->m_mainloop);

    // Never spawn a server: without one, capture fails at once instead of waiting.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return pulse_error("pa_context_connect", context);
    // Must come before the wait, since only the loop's thread can move the connection forward and
    // signal.
    if (pa_threaded_mainloop_start(connection->m_mainloop) < 0)
        return Error("pa_threaded_mainloop_start", "cannot start the thread");

    // Declared after `connection`, so it is released first on every return. The destructor stops
    // the loop by joining its thread, which must not be done with the lock held.
    MainloopLock lock(connection->m_mainloop);
    const bool settled = connection->wait_until([context] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled)
        return timeout_error("pa_context_connect", timeout);
    if (pa_context_get_state(context) != PA_CONTEXT_READY)
        return pulse_error("pa_context_connect", context);
    return connection;
}

// What the server's thread needs from a stream; kept at a fixed address for its callbacks.
struct StreamCallbacks {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    // Both callbacks run on the loop's thread with its lock held. Slow work in them holds up the
    // whole connection, and they must not call play() or destroy the stream, which take that lock.
    InputDataCallback on_data;
    InputErrorCallback on_error;
    bool running = false;  // failures before this are returned by the build instead
    // Limits on_stream_state to one report for each stream.
    bool failure_reported = false;
};

// Runs at every state change. The signal is sent whatever the state, because connect() waits for
// the stream to become ready through the same callback.
void on_stream_state(pa_stream* stream, void* data) {
    auto* callbacks = static_cast<StreamCallbacks*>(data);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED && callbacks->running &&
        !callbacks->failure_reported) {
        callbacks->failure_reported = true;
        callbacks->on_error(pa_strerror(pa_context_errno(callbacks->context)));
    }
    signal_mainloop(callbacks->mainloop);
}

// Chunks come in any size, from a few bytes to many fragments; holes carry no data.
void on_stream_readable(pa_stream* stream, std::size_t, void* data) {
    auto* callbacks = static_cast<StreamCallbacks*>(data);
    for (;;) {
        const void* bytes = nullptr;
        std::size_t length = 0;
        // Peek shows the oldest chunk without removing it. The loop goes on until the buffer is
        // empty, because one notification may stand for several chunks.
        if (pa_stream_peek(stream, &bytes, &length) < 0) {
            callbacks->on_error(pa_strerror(pa_context_errno(callbacks->context)));
            return;
        }
        // Zero length means an empty buffer: there is nothing to drop, and dropping without a
        // chunk is an error.
        if (length == 0)
            return;
        // A hole has a length but a null pointer. It is skipped here yet still dropped below, or
        // the next peek would return it again. The span is valid only until the drop, so on_data
        // must copy what it wants to keep.
        if (bytes)
            callbacks->on_data(std::span(static_cast<const std::byte*>(bytes), length));
        pa_stream_drop(stream);
    }
}

// Owns one recording stream and shares the connection, so the loop outlives the stream even after
// PulseAudioInput has moved on to a new connection.
class PulseInputStream final : public InputStream {
  public:
    PulseInputStream(std::shared_ptr<Connection> connection,
                     std::unique_ptr<StreamCallbacks> callbacks)
        : m_connection(std::move(connection)), m_callbacks(std::move(callbacks)) {}
    PulseInputStream(const PulseInputStream&) = delete;
    PulseInputStream& operator=(const PulseInputStream&) = delete;

    // With no stream there is nothing to undo, as when connect() failed at its first step. The
    // lock ends with this body, before m_connection is released, which matters when that was the
    // last reference and the loop is stopped.
    ~PulseInputStream() override {
        if (!m_stream)
            return;
        // Taking the loop's lock waits for a callback in progress; none runs after.
        MainloopLock lock(m_connection->mainloop());
        // Callbacks are removed before disconnecting, so the state change this causes no longer
        // reaches m_callbacks.
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }

    // With the loop's lock held.
    ErrorOr<void> connect(const InputDevice& device, const pa_sample_spec& desc,
                          const pa_channel_map& channel_map) {
        pa_context* context = m_connection->context();
        const std::string name = std::string(identity::PRODUCT_NAME) + " microphone";
        m_stream = pa_stream_new(context, name.c_str(), &desc, &channel_map);
        if (!m_stream)
            return pulse_error("pa_stream_new", context);
        pa_stream_set_state_callback(m_stream, on_stream_state, m_callbacks.get());
        pa_stream_set_read_callback(m_stream, on_stream_readable, m_callbacks.get());

        pa_buffer_attr attributes;
        // The largest 32-bit value asks the server for its own default. Only fragsize is chosen
        // here; tlength, prebuf and minreq concern playback.
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        // 20 ms as bytes in the stream's format: 48000 Hz, two channels and 4-byte samples give
        // 960 frames of 8 bytes, or 7680.
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FRAGMENT_USEC, &desc));
        // ADJUST_LATENCY lets the server tune the source's latency to the fragment size.
        // START_CORKED keeps the stream paused, so no audio is delivered before play().
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(m_stream, device.name.c_str(), &attributes, flags) < 0)
            return pulse_error("pa_stream_connect_record", context);

        pa_stream* stream = m_stream;
        // Stops at ready or at a failed state, and the checks after it tell which, or whether time
        // ran out.
        const bool settled = m_connection->wait_until([stream] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled)
            return timeout_error("pa_stream_connect_record", m_connection->timeout());
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return pulse_error("pa_stream_connect_record", context);
        // From now on a failure has no caller waiting for it and goes to on_error. The lock is
        // still held, so no state change can slip in between the check and this line.
        m_callbacks->running = true;
        return {};
    }

    // Uncorks the stream and waits for the server to confirm. The stream must have been connected,
    // as build_input_stream does before handing it out.
    ErrorOr<void> play() override {
        MainloopLock lock(m_connection->mainloop());
        struct Result {
            pa_threaded_mainloop* mainloop;
            bool finished = false;
            bool success = false;
        } result{m_connection->mainloop()};
        pa_operation* operation = pa_stream_cork(
            m_stream, 0,
            [](pa_stream*, int success, void* data) {
                auto* target = static_cast<Result*>(data);
                target->success = success != 0;
                target->finished = true;
                signal_mainloop(target->mainloop);
            },
            &result);
        // An answer alone is not enough: the server may reply that it refused, which the success
        // flag shows.
        if (auto finished = m_connection->finish(operation, "pa_stream_cork", result.finished);
            finished.is_error())
            return finished;
        if (!result.success)
            return pulse_error("pa_stream_cork", m_connection->context());
        return {};
    }

  private:
    std::shared_ptr<Connection> m_connection;
    std::unique_ptr<StreamCallbacks> m_callbacks;
    pa_stream* m_stream = nullptr;
};

class PulseAudioInput final : public AudioInput {
  public:
    explicit PulseAudioInput(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

    // Asks for the server's default source only to learn whether there is one. The name it reports
    // is not passed on.
    ErrorOr<InputDevice> default_input_device() override {
        auto connection = TRY(ready_connection());
        MainloopLock lock(connection->mainloop());
        struct Result {
            pa_threaded_mainloop* mainloop;
            bool finished = false;
            std::string source;
        } result{connection->mainloop()};
        pa_operation* operation = pa_context_get_server_info(
            connection->context(),
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* target = static_cast<Result*>(data);
                // The info belongs to the library and is valid only during the callback, so the
                // name is copied. A null info leaves it empty, which is reported below as having
                // no source.
                if (info && info->default_source_name)
                    target->source = info->default_source_name;
                target->finished = true;
                signal_mainloop(target->mainloop);
            },
            &result);
        TRY(connection->finish(operation, "pa_context_get_server_info", result.finished));
        if (result.source.empty())
            return Error("the sound server has no default source");
        // The alias is returned instead of the real name, so later calls resolve the default anew.
        return InputDevice{DEFAULT_SOURCE};
    }

    // Besides returning the format, this stores the channel map for a later build_input_stream. A
    // call that fails leaves the earlier map in place.
    ErrorOr<InputConfig> default_input_config(const InputDevice& device) override {
        auto connection = TRY(ready_connection());
        MainloopLock lock(connection->mainloop());
        struct Result {
            pa_threaded_mainloop* mainloop;
            bool finished = false;
            std::optional<pa_sample_spec> desc;
            pa_channel_map channel_map{};
        } result{connection->mainloop()};
        pa_operation* operation = pa_context_get_source_info_by_name(
            connection->context(), device.name.c_str(),
            [](pa_context*, const pa_source_info* info, int end, void* data) {
                auto* target = static_cast<Result*>(data);
                // The callback comes once for the source and once more to end the list, with a
                // null info. Only the first description is kept, copied because info does not
                // outlast the call.
                if (info && !target->desc) {
                    target->desc = info->sample_spec;
                    target->channel_map = info->channel_map;
                }
                // Positive marks the end of the list and negative an error, such as an unknown
                // name. Both finish the wait, and the missing desc then shows the failure.
                if (end != 0) {
                    target->finished = true;
                    signal_mainloop(target->mainloop);
                }
            },
            &result);
        TRY(connection->finish(operation, "pa_context_get_source_info_by_name", result.finished));
        if (!result.desc)
            return pulse_error("pa_context_get_source_info_by_name", connection->context());
        m_channel_map = result.channel_map;
        return describe_spec(*result.desc);
    }

    ErrorOr<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                             const InputConfig& config,
                                                             InputDataCallback on_data,
                                                             InputErrorCallback on_error) override {
        pa_sample_spec desc{};
        switch (config.format) {
            case SampleFormat::Float32:
                desc.format = PA_SAMPLE_FLOAT32NE;
                break;
            case SampleFormat::Int16:
                desc.format = PA_SAMPLE_S16NE;
                break;
            case SampleFormat::Other:
                return Error("pa_stream_new", "unsupported sample format: " + config.format_name);
        }
        desc.rate = config.sample_rate;
        desc.channels = static_cast<std::uint8_t>(config.channels);
        // The wide channel count is checked as well because the cast above can hide a bad one: 258
        // becomes 2, which would pass as a valid spec.
        if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&desc))
            return Error("pa_stream_new", "invalid sample desc");

        // The source's own channel order, so the server does no remapping.
        pa_channel_map channel_map{};
        // The remembered map fits only the same number of channels. With a stereo map and a mono
        // config, the library's default mono map is used instead.
        if (m_channel_map && m_channel_map->channels == desc.channels)
            channel_map = *m_channel_map;
        else if (!pa_channel_map_init_auto(&channel_map, desc.channels, PA_CHANNEL_MAP_DEFAULT))
            return Error("pa_channel_map_init_auto", "no channel map for this channel count");

        auto connection = TRY(ready_connection());
        auto callbacks = std::make_unique<StreamCallbacks>();
        callbacks->mainloop = connection->mainloop();
        callbacks->context = connection->context();
        callbacks->on_data = std::move(on_data);
        callbacks->on_error = std::move(on_error);
        // The callbacks stay on the heap when ownership moves into the stream, so the address
        // given to the library remains valid.
        auto stream = std::make_unique<PulseInputStream>(connection, std::move(callbacks));
        {
            // This inner scope ends the lock before `stream` can be destroyed on failure, as its
            // destructor takes the lock itself.
            MainloopLock lock(connection->mainloop());
            TRY(stream->connect(device, desc, channel_map));
        }
        return std::unique_ptr<InputStream>(std::move(stream));
    }

  private:
    // One connection serves every stream; a new one replaces it once the server is gone.
    ErrorOr<std::shared_ptr<Connection>> ready_connection() {
        if (m_connection && m_connection->is_ready())
            return m_connection;
        // Cleared before opening, so a failed attempt leaves no dead connection behind and the
        // next call tries again. Streams still holding the old one keep it alive.
        m_connection.reset();
        m_connection = TRY(Connection::open(m_timeout));
        return m_connection;
    }

    std::chrono::milliseconds m_timeout;
    std::shared_ptr<Connection> m_connection;
    std::optional<pa_channel_map> m_channel_map;
};

}  // namespace

// Does not contact the server; the first request on the returned object does.
std::unique_ptr<AudioInput> create_pulse_audio_input(std::chrono::milliseconds reply_timeout) {
    return std::make_unique<PulseAudioInput>(reply_timeout);
}

}  // namespace quillet::platform::linux_desktop
