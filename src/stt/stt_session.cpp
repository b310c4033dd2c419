#include "stt/stt_session.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.h"
#include "core/fair_order.h"
#include "logging/log.h"
#include "net/strand.h"
#include "net/websocket.h"
#include "stt/connection_url.h"
#include "stt/pcm_frames.h"
#include "stt/period_rules.h"
#include "stt/server_message.h"
#include "stt/transcript_assembly.h"

namespace quillet::stt {

namespace {

namespace asio = boost::asio;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// co_await stays out of if and while conditions here: g++ 12 resumes such coroutines at a
// wrong frame address. The result goes into a variable first.
constexpr std::string_view KEEPALIVE_MESSAGE = R"({"type":"keepalive"})";

// After this many passes in a row that found work, the loop lets other tasks run, so that
// a flood of frames cannot hold a worker thread.
constexpr int PASSES_BEFORE_YIELD = 64;

enum class Source : std::uint8_t { Server, Audio, Tick };

// A handler's verdict: nothing to continue, or how the session ends.
using Ending = std::optional<ErrorOr<SttOutcome>>;

constexpr auto SEND_FAILURE_GRACE = std::chrono::milliseconds(500);

// A periodic deadline. Ticks missed while the loop was busy are not made up.
struct Periodic {
    clock::Instant next;
    std::chrono::milliseconds period;

    [[nodiscard]] bool due(clock::Instant now) const { return now >= next; }
    void advance(clock::Instant now) {
        next += period;
        if (next <= now)
            next = now + period;
    }
};

// Sends the time into `ticks` at once and then every `period` until the timer is
// cancelled or nobody receives. The loop waits on this channel instead of racing a timer,
// so the timer is armed ten times a second rather than at every wake-up.
asio::awaitable<void> tick_every(std::shared_ptr<asio::steady_timer> timer,
                                 std::chrono::milliseconds period,
                                 UnboundedSender<clock::Instant> ticks) {
    Periodic schedule{clock::now(), period};
    for (;;) {
        if (!ticks.send(schedule.next))
            co_return;
        schedule.advance(clock::now());
        timer->expires_at(schedule.next);
        auto [error] = co_await timer->async_wait(as_result);
        if (error)
            co_return;
    }
}

// The streaming part of a session, once the configuration is sent.
class StreamingLoop {
  public:
    StreamingLoop(net::WebSocketConnection& socket, SttSessionParams& params,
                  const asio::any_io_executor& executor)
        : m_socket(socket),
          m_audio(params.audio_queue),
          m_transcripts(params.transcripts),
          m_speech(params.speech),
          m_timings(params.timings),
          m_executor(executor),
          m_ticker(std::make_shared<asio::steady_timer>(executor)) {}

    // Runs on the strand, like the ticker whose timer it stops.
    ~StreamingLoop() { m_ticker->cancel(); }

    StreamingLoop(const StreamingLoop&) = delete;
    StreamingLoop& operator=(const StreamingLoop&) = delete;

    asio::awaitable<ErrorOr<SttOutcome>> run(std::string configuration,
                                             std::vector<audio::AudioChunk> replay_chunks) {
        // A server that closes right after the upgrade makes this send fail; its close
        // frame says why.
        auto configured = co_await m_socket.send_text(configuration);
        if (configured.is_error()) {
            Error failed("failed to send STT config", configured.release_error());
            Ending ending = co_await explain_send_failure(std::move(failed));
            co_return std::move(*ending);
        }

        // The keepalive interval's first tick is taken at once; the 100 ms tick's first
        // one comes on the first pass. Keepalive ticks are checked on the 100 ms ticks.
        const clock::Instant start = clock::now();
        m_keepalive = {start + m_timings.keepalive_interval, m_timings.keepalive_interval};
        m_last_audio_sent_at = start;
        auto [tick_sender, tick_receiver] = make_unbounded_channel<clock::Instant>();
        m_ticks.emplace(std::move(tick_receiver));
        asio::co_spawn(m_executor, tick_every(m_ticker, m_timings.tick, std::move(tick_sender)),
                       [](const std::exception_ptr&) {});

        if (!replay_chunks.empty()) {
            for (auto& frame : replay_frames(replay_chunks)) {
                auto sent = co_await m_socket.send_binary(frame);
                if (sent.is_error()) {
                    Error failed("failed to send replay audio", sent.release_error());
                    Ending ending = co_await explain_send_failure(std::move(failed));
                    co_return std::move(*ending);
                }
            }
            for (const auto& chunk : replay_chunks)
                m_samples_sent += chunk.size();
            m_last_audio_sent_at = clock::now();
        }

        for (int busy_passes = 0;;) {
            bool worked = false;
            Ending ending = co_await run_one_ready_source(worked);
            if (ending)
                co_return std::move(*ending);
            if (!worked) {
                busy_passes = 0;
                co_await wait_for_any_source();
            } else if (++busy_passes >= PASSES_BEFORE_YIELD) {
                busy_passes = 0;
                co_await asio::post(m_executor, asio::use_awaitable);
            }
        }
    }

  private:
    // Looks at the sources starting at a random one and handles the first that is ready,
    // so that no busy source starves the others.
    asio::awaitable<Ending> run_one_ready_source(bool& worked) {
        const auto order = m_order.next_pass();
        for (const Source source : order) {
            const clock::Instant now = clock::now();
            switch (source) {
                case Source::Server:
                    if (auto event = m_socket.events().try_receive()) {
                        worked = true;
                        co_return on_server_event(std::move(*event));
                    }
                    if (m_socket.events().is_finished()) {
                        worked = true;
                        co_return Error("STT websocket closed unexpectedly");
                    }
                    break;
                case Source::Audio:
                    if (m_audio_closed)
                        break;
                    if (auto chunk = m_audio.try_receive()) {
                        worked = true;
                        co_return co_await on_audio_chunk(*chunk);
                    }
                    if (m_audio.is_finished()) {
                        // The recording ended: finish the stream and wait for "finished".
                        worked = true;
                        m_audio_closed = true;
                        co_return co_await send_end_of_audio();
                    }
                    break;
                case Source::Tick:
                    if (m_ticks->try_receive()) {
                        worked = true;
                        // Ticks that piled up while a send waited are not made up.
                        while (m_ticks->try_receive()) {
                        }
                        if (m_keepalive.due(now)) {
                            m_keepalive.advance(now);
                            Ending failed = co_await on_keepalive_tick(now);
                            if (failed)
                                co_return failed;
                        }
                        co_return co_await on_tick();
                    }
                    break;
            }
        }
        co_return std::nullopt;
    }

    // Level-triggered waits: whatever loses the race stays queued for the next pass. Each
    // wait completes on the loop's strand (unbound, it would hop through the system pool).
    [[nodiscard]] auto on_strand() const { return asio::bind_executor(m_executor, asio::deferred); }

    asio::awaitable<void> wait_for_any_source() {
        using asio::experimental::make_parallel_group;
        using asio::experimental::wait_for_one;
        if (m_audio_closed)
            co_await make_parallel_group(m_socket.events().wait_ready(on_strand()),
                                         m_ticks->wait_ready(on_strand()))
                .async_wait(wait_for_one(), asio::use_awaitable);
        else
            co_await make_parallel_group(m_socket.events().wait_ready(on_strand()),
                                         m_audio.wait_ready(on_strand()),
                                         m_ticks->wait_ready(on_strand()))
                .async_wait(wait_for_one(), asio::use_awaitable);
    }

    // A send fails when the server has closed the connection; the server's close frame
    // (say 4001 for a rejected token) then tells what happened, so it wins over the send's
    // own error when it arrives within a short grace.
    asio::awaitable<Ending> explain_send_failure(Error send_error) {
        asio::steady_timer grace(m_executor, SEND_FAILURE_GRACE);
        for (;;) {
            while (auto event = m_socket.events().try_receive()) {
                if (std::holds_alternative<net::WebSocketEnded>(*event) ||
                    std::holds_alternative<net::WebSocketReadFailed>(*event))
                    co_return std::move(send_error);
                if (Ending ending = on_server_event(std::move(*event)))
                    co_return ending;
            }
            if (m_socket.events().is_finished() || grace.expiry() <= asio::steady_timer::clock_type::now())
                co_return std::move(send_error);
            co_await asio::experimental::make_parallel_group(m_socket.events().wait_ready(on_strand()),
                                                             grace.async_wait(on_strand()))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        }
    }

    Ending on_server_event(net::WebSocketEvent event) {
        if (auto* closed = std::get_if<net::WebSocketClosed>(&event))
            return Error("STT websocket closed: code=" + std::to_string(closed->code) + " " +
                         closed->reason);
        if (std::holds_alternative<net::WebSocketEnded>(event))
            return Error("STT websocket closed unexpectedly");
        if (auto* failed = std::get_if<net::WebSocketReadFailed>(&event))
            return Error("STT websocket receive error", std::move(failed->error));

        auto& message = std::get<net::WebSocketMessage>(event);
        if (message.kind != net::MessageKind::Text)
            return std::nullopt;
        auto read = read_server_message(message.payload);
        if (!read)
            return std::nullopt;
        if (read->error)
            return std::move(*read->error);
        if (read->tokens) {
            if (auto result = assemble_tokens_message(m_period, *read->tokens)) {
                if (result->heard_speech)
                    m_speech.last_speech_ms.store(clock::wall_ms(), std::memory_order_relaxed);
                for (const auto& line : result->log_lines)
                    log_line(line);
                m_transcripts.send(std::move(result->update));
            }
        }
        if (read->finished) {
            if (auto flushed = end_flush(m_period)) {
                log_line(flushed->decision.log_text());
                m_transcripts.send(TranscriptUpdate{flushed->text, ""});
            }
            return m_folding ? SttOutcome::Folded : SttOutcome::Finished;
        }
        return std::nullopt;
    }

    asio::awaitable<Ending> on_audio_chunk(const audio::AudioChunk& chunk) {
        m_samples_sent += chunk.size();
        auto frame = m_framer.append(chunk);
        if (!frame)
            co_return std::nullopt;
        auto sent = co_await m_socket.send_binary(*frame);
        if (sent.is_error()) {
            Error failed("failed to send PCM audio", sent.release_error());
            co_return co_await explain_send_failure(std::move(failed));
        }
        m_last_audio_sent_at = clock::now();
        m_framer.recycle(std::move(*frame));
        co_return std::nullopt;
    }

    // Remainder, padding, then the empty text frame; each completes before the next.
    asio::awaitable<Ending> send_end_of_audio() {
        m_end_of_audio_sent = true;
        if (m_framer.buffered_bytes() > 0) {
            PcmBytes remainder = m_framer.take_remainder();
            auto sent = co_await m_socket.send_binary(remainder);
            if (sent.is_error()) {
                Error failed("failed to send PCM audio", sent.release_error());
                co_return co_await explain_send_failure(std::move(failed));
            }
            m_last_audio_sent_at = clock::now();
        }
        const auto padding = end_padding();
        auto padded = co_await m_socket.send_binary(padding);
        if (padded.is_error()) {
            Error failed("failed to send end padding", padded.release_error());
            co_return co_await explain_send_failure(std::move(failed));
        }
        auto marked = co_await m_socket.send_text("");
        if (marked.is_error()) {
            Error failed("failed to send end-of-audio marker", marked.release_error());
            co_return co_await explain_send_failure(std::move(failed));
        }
        co_return std::nullopt;
    }

    // While no audio flows, every tick sends one; a keepalive does not count as audio.
    asio::awaitable<Ending> on_keepalive_tick(clock::Instant now) {
        if (now - m_last_audio_sent_at < m_timings.keepalive_interval)
            co_return std::nullopt;
        auto sent = co_await m_socket.send_text(KEEPALIVE_MESSAGE);
        if (sent.is_error()) {
            Error failed("failed to send keepalive", sent.release_error());
            co_return co_await explain_send_failure(std::move(failed));
        }
        co_return std::nullopt;
    }

    asio::awaitable<Ending> on_tick() {
        // A stream whose end of audio already went out is draining: folding it would send
        // a second end of audio on the same connection.
        if (!m_folding && !m_end_of_audio_sent &&
            m_speech.hibernate_requested.load(std::memory_order_relaxed)) {
            log_line("하이버네이션 — 연결 접기(무음 지속)");
            m_audio_closed = true;
            m_folding = true;
            Ending failed = co_await send_end_of_audio();
            if (failed)
                co_return failed;
            m_fold_started_at = clock::now();
        }
        if (m_fold_started_at && clock::now() - *m_fold_started_at >= m_timings.fold_limit) {
            log_line("하이버네이션 — 확정 응답 없이 접음");
            co_return SttOutcome::Folded;
        }
        if (auto settled = silence_check(m_period, audio_clock_ms(m_samples_sent))) {
            log_line(settled->decision.log_text());
            m_transcripts.send(TranscriptUpdate{settled->text, ""});
        }
        co_return std::nullopt;
    }

    net::WebSocketConnection& m_socket;
    UnboundedReceiver<audio::AudioChunk>& m_audio;
    UnboundedSender<TranscriptUpdate>& m_transcripts;
    SpeechState& m_speech;
    const SttTimings m_timings;
    asio::any_io_executor m_executor;
    std::shared_ptr<asio::steady_timer> m_ticker;
    std::optional<UnboundedReceiver<clock::Instant>> m_ticks;
    FairOrder<Source, 3> m_order;

    PcmFramer m_framer;
    std::uint64_t m_samples_sent = 0;
    clock::Instant m_last_audio_sent_at;
    Periodic m_keepalive;
    bool m_audio_closed = false;
    bool m_end_of_audio_sent = false;
    bool m_folding = false;
    std::optional<clock::Instant> m_fold_started_at;
    PeriodState m_period;
};

}  // namespace

namespace {

// Always engaged; optional only because co_spawn needs a default-constructible result.
asio::awaitable<std::optional<ErrorOr<SttOutcome>>> run_on_strand(SttSessionParams params) {
    auto connection = co_await net::WebSocketConnection::connect(
        stt_connection_url(params.settings.server_url, params.settings.auth_token));
    if (connection.is_error())
        co_return Error("failed to connect to STT server", connection.release_error());
    std::unique_ptr<net::WebSocketConnection> socket = connection.release_value();
    params.stt_connected = true;

    log_line("바이어스 단어 " + std::to_string(params.settings.terms.size()) + "개·도메인 문맥 " +
             std::to_string(params.settings.context_general.size()) + "개 전송");
    auto configuration = configuration_message(params.settings);
    if (configuration.is_error())
        co_return Error("failed to send STT config", configuration.release_error());
    StreamingLoop loop(*socket, params, co_await asio::this_coro::executor);
    co_return co_await loop.run(configuration.release_value(), std::move(params.replay_chunks));
}

}  // namespace

asio::awaitable<ErrorOr<SttOutcome>> run_stt_session(SttSessionParams params) {
    // The loop races waits against each other; on a strand their completions and
    // cancellations never run at once, whatever executor the caller runs on. A caller on a
    // strand (the supervisor) is used as it is.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::optional<ErrorOr<SttOutcome>> result;
    if (executor.target<net::Strand>())
        result = co_await run_on_strand(std::move(params));
    else
        result = co_await asio::co_spawn(net::strand_for(executor),
                                         run_on_strand(std::move(params)), asio::use_awaitable);
    co_return std::move(*result);
}

}  // namespace quillet::stt
