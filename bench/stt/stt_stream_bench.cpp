// Client-side cost and latency of streaming to the speech-to-text server, over loopback
// against the local test server (plain WebSocket and TLS):
//  - CPU time of the client's runtime thread per second of audio fed in real time as 20 ms
//    chunks (the capture's size; another size can be given), with a recognition result every
//    200 ms, next to a thread that is only woken as often;
//  - time from a "tokens" frame leaving the server to its TranscriptUpdate reaching a task
//    waiting on the transcript channel (median and 99th percentile).

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/channel.h"
#include "stt/stt_session.h"
#include "support/scoped_env.h"
#include "ws_test_server.h"

namespace {

namespace asio = boost::asio;
using namespace quillet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Measures a streaming client against a scripted local server, over plain WebSocket and TLS.
// Client runs the session and a consumer of its updates as coroutines on one thread, while the
// main thread sends audio and waits; m_mutex guards the results they share. measure_cost paces
// audio in real time and reads that thread's CPU clock, with measure_idle_wakeups as the floor.
// measure_latency pairs send and arrival times through an index carried in each message's text.
// main sets up certificates and environment variables before creating any server or client.
constexpr int LATENCY_MESSAGES = 2000;

// User and system time of the calling thread, in seconds.
struct CpuTime {
    double seconds = 0;

    CpuTime operator-(const CpuTime& other) const { return {seconds - other.seconds}; }
    [[nodiscard]] double total() const { return seconds; }
};

// Reads the clock of whichever thread calls it, so it has to run on the thread being measured;
// callers post it there.
CpuTime this_thread_cpu_time() {
    timespec desc{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &desc);
    return {static_cast<double>(desc.tv_sec) + static_cast<double>(desc.tv_nsec) / 1e9};
}

// The client side: one session on its own runtime thread.
class Client {
  public:
    explicit Client(std::string server_url) {
        m_settings.server_url = std::move(server_url);
        m_settings.auth_token = "bench";
        m_settings.language_hints = {"ko"};
        m_settings.language_hints_strict = true;
        auto [audio_sender, audio_receiver] = make_unbounded_channel<audio::AudioChunk>();
        auto [text_sender, text_receiver] = make_unbounded_channel<stt::TranscriptUpdate>();
        m_audio.emplace(std::move(audio_sender));
        // Nothing runs the context yet, so both coroutines are merely queued here. They start once
        // the thread below calls run, when the settings and the audio sender are in place.
        asio::co_spawn(m_io, session(std::move(audio_receiver), std::move(text_sender)),
                       asio::detached);
        asio::co_spawn(m_io, consume(std::move(text_receiver)), asio::detached);
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "stt-client");
            m_io.run();
        });
    }
    ~Client() {
        // m_work would keep run going for ever, so it is stopped explicitly. The join has to come
        // before the members are destroyed, since the thread uses them.
        m_io.stop();
        m_thread.join();
    }

    void send(audio::AudioChunk chunk) { m_audio->send(std::move(chunk)); }
    // Destroying the sender is what tells the session that the audio has ended. send must not be
    // called afterwards, because m_audio is then empty.
    void end_audio() { m_audio.reset(); }
    void wait_done() {
        std::unique_lock lock(m_mutex);
        // Both flags are needed: the session can finish while updates still wait in the channel,
        // and arrivals would then be incomplete.
        m_changed.wait(lock, [this] { return m_done && m_consumed; });
    }
    // The runtime thread's CPU time, read on that thread.
    [[nodiscard]] CpuTime cpu_time() {
        // The caller blocks until the handler has run, so this must not be called on the runtime
        // thread, which would wait for itself.
        std::promise<CpuTime> reading;
        auto result = reading.get_future();
        asio::post(m_io, [&reading] { reading.set_value(this_thread_cpu_time()); });
        return result.get();
    }
    [[nodiscard]] std::string outcome() {
        std::lock_guard lock(m_mutex);
        return m_outcome;
    }
    // Arrival times of updates whose final text is " w<index>".
    [[nodiscard]] std::vector<std::optional<Clock::time_point>> arrivals() {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

  private:
    asio::awaitable<void> session(UnboundedReceiver<audio::AudioChunk> audio,
                                  UnboundedSender<stt::TranscriptUpdate> transcripts) {
        bool connected = false;
        stt::SttSessionParams params{
            .settings = m_settings,
            .replay_chunks = {},
            .stt_connected = connected,
            .audio_queue = audio,
            .transcripts = transcripts,
            .speech = m_speech,
        };
        auto result = co_await stt::run_stt_session(std::move(params));
        // Locked after the co_await, so the mutex is not held while the session is suspended.
        std::lock_guard lock(m_mutex);
        m_outcome = result.has_value() ? "finished" : result.error().to_string();
        m_done = true;
        m_changed.notify_all();
    }

    asio::awaitable<void> consume(UnboundedReceiver<stt::TranscriptUpdate> updates) {
        for (;;) {
            auto update = co_await updates.receive();
            // An empty result means that the channel has ended, which is the way out of this loop.
            if (!update)
                break;
            // Taken before parsing and locking, so neither adds to the measured latency.
            const auto now = Clock::now();
            if (!update->final_text.starts_with(" w"))
                continue;
            // Skips the " w": " w12" gives 12.
            const auto index = static_cast<std::size_t>(std::atoi(update->final_text.c_str() + 2));
            std::lock_guard lock(m_mutex);
            // Updates may skip an index: if the first one is 3, entries 0 to 2 stay empty and
            // measure_latency leaves them out.
            if (m_arrivals.size() <= index)
                m_arrivals.resize(index + 1);
            m_arrivals[index] = now;
        }
        std::lock_guard lock(m_mutex);
        m_consumed = true;
        m_changed.notify_all();
    }

    stt::SttSettings m_settings;
    SpeechState m_speech;
    // Declared before m_work, which is initialised from it.
    asio::io_context m_io;
    // Keeps the thread alive after the session for the last CPU reading.
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    std::thread m_thread;
    // Optional so that end_audio can destroy the sender while the client lives on.
    std::optional<UnboundedSender<audio::AudioChunk>> m_audio;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_consumed = false;  // every update has been read
    std::string m_outcome;
    std::vector<std::optional<Clock::time_point>> m_arrivals;
};

// Index 7 gives a final token " w7" and a provisional one. The number in the final text is how
// consume matches an arrival to its send.
std::string tokens_message(int index) {
    return R"({"tokens":[{"text":" w)" + std::to_string(index) +
           R"(","is_final":true,"start_ms":0,"end_ms":10},{"text":" 다","is_final":false}]})";
}

// Sends a recognition result every `every` until `stop` is set.
asio::awaitable<void> send_results(testing::ScriptedConnection& c, std::chrono::milliseconds every,
                                   int count, std::vector<Clock::time_point>* sent_at,
                                   std::shared_ptr<std::atomic<bool>> stop) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < count; ++i) {
        // The timer is set again after each send, so the gap between messages is the interval plus
        // the time the send took.
        timer.expires_after(every);
        co_await timer.async_wait(asio::use_awaitable);
        // The connection may be gone once the stream has ended.
        if (stop->load())
            co_return;
        // Stamped just before the send, so the latency includes the server's own write.
        if (sent_at)
            (*sent_at)[static_cast<std::size_t>(i)] = Clock::now();
        co_await c.send_text(tokens_message(i));
    }
}

struct CostFigures {
    double audio_seconds = 0;
    CpuTime cpu;
    std::string outcome;
};

CostFigures measure_cost(testing::WsTestServer& server, const std::string& url, int seconds,
                         int chunk_ms) {
    server.set_script([](testing::ScriptedConnection& c) -> asio::awaitable<void> {
        const bool opened = co_await c.open();
        if (!opened)
            co_return;
        // Shared, because send_results may still be waiting on its timer when this script returns.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        // Runs beside the script, so results keep flowing while audio is read. A million messages
        // at 200 ms would last over 55 hours; in practice the stop flag ends it.
        asio::co_spawn(co_await asio::this_coro::executor,
                       send_results(c, 200ms, 1'000'000, nullptr, stop), asio::detached);
        const bool ended = co_await c.read_until_end_of_audio();
        // Set before the closing message, so that send_results leaves at its next wake-up instead
        // of sending on an ended stream.
        stop->store(true);
        if (ended)
            co_await c.send_text(R"({"finished":true})");
    });
    Client client(url);
    const CpuTime cpu_before = client.cpu_time();
    const auto start = Clock::now();
    // Rounds down: 10 s in 20 ms chunks is 500 chunks.
    const int chunks = seconds * 1000 / chunk_ms;
    // 16 kHz is 16 samples per millisecond, so 20 ms is 320 samples.
    audio::AudioChunk chunk(static_cast<std::size_t>(chunk_ms) * 16);
    for (int i = 0; i < chunks; ++i) {
        // Fills in a cheap pattern between -1000 and 999 that shifts with i, so neighbouring
        // chunks differ.
        for (std::size_t s = 0; s < chunk.size(); ++s)
            chunk[s] = static_cast<std::int16_t>((i * 37 + static_cast<int>(s) * 11) % 2000 - 1000);
        // Deadlines are counted from the start, so one late wake-up does not delay the rest: with
        // 20 ms chunks, chunk 50 is due at 1000 ms.
        std::this_thread::sleep_until(start + i * std::chrono::milliseconds(chunk_ms));
        client.send(chunk);
    }
    client.end_audio();
    client.wait_done();
    // Read after wait_done, so the CPU time includes the work of ending the stream.
    return {seconds * 1.0, client.cpu_time() - cpu_before, client.outcome()};
}

// The floor on this machine: a runtime thread woken as often as the session is (a chunk
// every 20 ms from another thread, a timer every 100 ms) that does nothing else.
CpuTime measure_idle_wakeups(int seconds) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    asio::steady_timer timer(io);
    // A std::function, so that the handler can call it again by name. It and the timer are
    // captured by reference and must live until the thread is joined.
    std::function<void()> arm = [&] {
        timer.expires_after(100ms);
        timer.async_wait([&](boost::system::error_code error) {
            if (!error)
                arm();
        });
    };
    std::thread thread([&] { io.run(); });
    const auto read_cpu = [&io] {
        std::promise<CpuTime> reading;
        auto result = reading.get_future();
        asio::post(io, [&reading] { reading.set_value(this_thread_cpu_time()); });
        return result.get();
    };
    const CpuTime before = read_cpu();
    // Posted rather than called, because the timer is not safe to use from two threads at once.
    asio::post(io, arm);
    const auto start = Clock::now();
    // 50 wake-ups per second match one chunk every 20 ms.
    for (int i = 0; i < seconds * 50; ++i) {
        std::this_thread::sleep_until(start + i * 20ms);
        asio::post(io, [] {});
    }
    const CpuTime used = read_cpu() - before;
    // Cancelling gives the pending wait an error, so it does not arm again. Together with the
    // release of the work guard, this lets run return and the join complete.
    asio::post(io, [&timer] { timer.cancel(); });
    work.reset();
    thread.join();
    return used;
}

struct LatencyFigures {
    double median_us = 0;
    double p99_us = 0;
    double max_us = 0;
    int received = 0;
};

LatencyFigures measure_latency(testing::WsTestServer& server, const std::string& url) {
    // Shared with the server script, which fills in the send times by index.
    auto sent_at = std::make_shared<std::vector<Clock::time_point>>(LATENCY_MESSAGES);
    server.set_script([sent_at](testing::ScriptedConnection& c) -> asio::awaitable<void> {
        const bool opened = co_await c.open();
        if (!opened)
            co_return;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        // Awaited directly, so the closing message follows the last result. With 2000 messages at
        // least 2 ms apart, this takes 4 s or more.
        co_await send_results(c, 2ms, LATENCY_MESSAGES, sent_at.get(), stop);
        co_await c.send_text(R"({"finished":true})");
    });
    Client client(url);
    // No audio is sent here; the server's closing message is what ends the session.
    client.wait_done();
    LatencyFigures figures;
    std::vector<double> latencies;
    const auto arrivals = client.arrivals();
    for (std::size_t i = 0; i < arrivals.size() && i < sent_at->size(); ++i) {
        if (arrivals[i])
            latencies.push_back(
                std::chrono::duration<double, std::micro>(*arrivals[i] - (*sent_at)[i]).count());
    }
    std::sort(latencies.begin(), latencies.end());
    figures.received = static_cast<int>(latencies.size());
    if (!latencies.empty()) {
        // With 2000 values the median is the one at index 1000 and the 99th percentile the one at
        // 1980. Both indexes stay below the size, even for a single value.
        figures.median_us = latencies[latencies.size() / 2];
        figures.p99_us = latencies[latencies.size() * 99 / 100];
        figures.max_us = latencies.back();
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number; the minimum of 1 also keeps the divisions by
    // seconds valid.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // "cost" or "latency" runs only that part (for profiling one of them).
    const std::string only = argc > 2 ? argv[2] : "";
    // Capture chunk length; the capture delivers 20 ms.
    const int chunk_ms = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 1000) : 20;
    std::optional<testing::TempFolder> certificates;
    certificates.emplace();
    if (!testing::make_test_certificates(certificates->path())) {
        std::fprintf(stderr, "openssl could not make the test certificates\n");
        return 1;
    }
    ::setenv("SSL_CERT_FILE", (certificates->path() / "ca.pem").c_str(), 1);
    // The session's log lines go to a throw-away folder.
    ::setenv("XDG_STATE_HOME", (certificates->path() / "state").c_str(), 1);

    std::printf("%-6s %8s %8s %12s %12s %12s %10s\n", "", "audio s", "CPU ms", "% of a core",
                "median us", "p99 us", "messages");
    // The floor is measured only when both parts run.
    if (only.empty()) {
        const CpuTime idle = measure_idle_wakeups(seconds);
        std::printf("%-6s %8.1f %8.2f %11.4f%%   (wake-ups only, for comparison)\n", "idle",
                    seconds * 1.0, idle.total() * 1000, idle.total() / seconds * 100);
    }
    for (const auto transport : {testing::ServerTransport::Plain, testing::ServerTransport::Tls}) {
        const bool tls = transport == testing::ServerTransport::Tls;
        std::optional<testing::TlsFiles> files;
        if (tls)
            files = testing::TlsFiles{certificates->path() / "server.pem",
                                      certificates->path() / "server.key"};
        testing::WsTestServer server(transport, files);
        const std::string url = server.server_url(tls ? "localhost" : "127.0.0.1");
        // When the cost part is skipped, an audio length of 1 keeps the percentage below from
        // dividing by zero.
        const CostFigures cost = only == "latency" ? CostFigures{1, {}, "skipped"}
                                                   : measure_cost(server, url, seconds, chunk_ms);
        const LatencyFigures latency =
            only == "cost" ? LatencyFigures{} : measure_latency(server, url);
        std::printf("%-6s %8.1f %8.2f %11.4f%% %12.1f %12.1f %10d   (%s)\n", tls ? "wss" : "ws",
                    cost.audio_seconds, cost.cpu.total() * 1000,
                    cost.cpu.total() / cost.audio_seconds * 100, latency.median_us, latency.p99_us,
                    latency.received, cost.outcome.c_str());
    }
    return 0;
}
