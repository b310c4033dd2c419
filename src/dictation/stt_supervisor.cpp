/*
 * Runs speech-to-text attempts in a loop until one ends for good. stt_supervisor moves the work
 * onto a strand, run_supervisor keeps the Supervisor alive in its coroutine frame, and supervise
 * returns the notice that run stores before it signals the stop. A folded attempt leads back to
 * the loop's head, where hibernation_wait gathers audio in m_preroll until speech returns, and the
 * next attempt takes that audio as its replay. The stop signal is read again after each wait and
 * each attempt, and a stop leaves no notice.
 */
#include "dictation/stt_supervisor.h"

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.h"
#include "core/fair_order.h"
#include "dictation/preroll_buffer.h"
#include "dictation/session_error_notice.h"
#include "dictation/silence_rules.h"
#include "dictation/stt_failure.h"
#include "dictation/wake_detector.h"
#include "logging/log.h"
#include "net/strand.h"
#include "settings/config_store.h"

namespace quillet::dictation {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;
// Waits complete with a tuple holding the error code instead of throwing. The || operator passes
// over an operation that throws, so with this token a wait that ends with an error still ends the
// race.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// co_await stays out of if and while conditions here: g++ 12 resumes such coroutines at a
// wrong frame address. The result goes into a variable first.
enum class WaitEnd : std::uint8_t { Elapsed, Stopped };
// Woke leads to a new attempt; Ended means a stop or a finished audio queue, and no further
// attempt.
enum class HibernationEnd : std::uint8_t { Woke, Ended };
// What the hibernation wait looks at.
enum class WakeSource : std::uint8_t { Audio, Tick, Stop };

// Holds what outlasts a single attempt: the channels, the retry schedule and the gathered audio.
// The shell and the state are references and must outlive run().
class Supervisor {
  public:
    Supervisor(StopSender stop, UnboundedReceiver<audio::AudioChunk> audio_queue,
               UnboundedSender<stt::TranscriptUpdate> transcripts, stt::SttSettings settings,
               platform::Shell& shell, DictationState& state, const SupervisorTimings& timings)
        : m_stop(std::move(stop)),
          m_audio(std::move(audio_queue)),
          m_transcripts(std::move(transcripts)),
          m_settings(std::move(settings)),
          m_shell(shell),
          m_state(state),
          m_timings(timings),
          m_retries(timings.retry_delays, timings.counter_reset) {}

    asio::awaitable<void> run() {
        std::optional<SessionErrorNotice> notice = co_await supervise();
        // Stored before the stop, so the session task finds it when it wakes.
        if (notice)
            m_state.session_error_notice.set(std::move(notice));
        // Reached whichever way supervise returns, so a finished stream or a final failure wakes
        // the session task just as a stop does.
        m_stop.send_if_listened(true);
    }

  private:
    // The connection attempts; the final failure's message, if any.
    asio::awaitable<std::optional<SessionErrorNotice>> supervise() {
        for (;;) {
            // Read before each attempt, because a folded session comes back here through
            // `continue` and must wait for speech instead of reconnecting at once.
            if (m_state.speech.hibernate_requested.load(std::memory_order_relaxed)) {
                const HibernationEnd woken = co_await hibernation_wait();
                if (woken == HibernationEnd::Ended)
                    co_return std::nullopt;
            }

            // Starts as false for each attempt: it decides how the attempt counts in the retry
            // schedule and which message a final failure gets.
            bool connected = false;
            const clock::Instant started = clock::now();
            // Named, not a braced temporary inside co_await: g++ 12 destroys such a
            // temporary twice.
            stt::SttSessionParams attempt{
                .settings = m_settings,
                .replay_chunks = m_preroll.take(),
                .stt_connected = connected,
                .audio_queue = m_audio,
                .transcripts = m_transcripts,
                .speech = m_state.speech,
                .timings = m_timings.session,
            };
            // The queue and the transcript sender go in as members, not moved, so they are still
            // here for the next attempt and the hibernation wait.
            auto result = co_await stt::run_stt_session(std::move(attempt));
            // The stop is looked at before the result: an error from a connection that ended
            // during a stop must not start a retry or reach the user.
            if (m_stop.value())
                co_return std::nullopt;
            const AttemptConnection connection =
                connected ? AttemptConnection::Connected : AttemptConnection::NeverConnected;
            // Reported for folded attempts too, and before next_delay() is asked, so the schedule
            // knows about this attempt when it picks the delay.
            m_retries.attempt_ended(
                connection, std::chrono::duration_cast<milliseconds>(clock::now() - started));

            if (result.has_value()) {
                // A folded connection goes back to the loop's head without a retry delay; any
                // other outcome is a normal end without a notice.
                if (result.value() == stt::SttOutcome::Folded)
                    continue;
                co_return std::nullopt;
            }

            const std::string text = result.error().to_string();
            log_line("[stt] 스트림 종료: " + text);
            const SttFailureClass failure = classify_stt_failure(text);
            if (failure == SttFailureClass::AuthExpired) {
                // Signing in again is the only way on; a file that cannot be written
                // changes nothing about that.
                (void)settings::clear_stored_token();
                log_line("인증 실패로 로컬 토큰 비움");
                (void)m_shell.emit("auth_expired", nullptr);
            } else if (failure == SttFailureClass::Other) {
                // No delay means the retries are used up, and control falls through to the final
                // notice.
                if (auto delay = m_retries.next_delay()) {
                    log_line(retry_log_line(m_retries.attempts(), *delay));
                    const WaitEnd waited = co_await wait_unless_stopped(*delay);
                    if (waited == WaitEnd::Stopped)
                        co_return std::nullopt;
                    continue;
                }
            }
            // Blocked and AuthExpired arrive here after their first failure, Other only once no
            // delay is left.
            co_return final_error_notice(text, failure, connection);
        }
    }

    asio::awaitable<WaitEnd> wait_unless_stopped(milliseconds delay) {
        // Subscribing comes before reading the value: a stop sent in between is then seen by the
        // read, and a later one completes the wait. The other way round, a stop between the two
        // steps could be missed for the whole delay.
        StopReceiver changes = m_stop.subscribe();
        if (m_stop.value())
            co_return WaitEnd::Stopped;
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        // The first wait to finish cancels the other; index 1 is the stop receiver.
        auto first = co_await (timer.async_wait(as_result) || changes.wait_unseen(as_result));
        if (first.index() == 1)
            co_return WaitEnd::Stopped;
        // A stop can arrive just as the timer fires, so the value is read once more.
        co_return m_stop.value() ? WaitEnd::Stopped : WaitEnd::Elapsed;
    }

    // Keeps the latest audio while nobody speaks; speech at two checks in a row ends it.
    asio::awaitable<HibernationEnd> hibernation_wait() {
        StopReceiver changes = m_stop.subscribe();
        asio::steady_timer timer(co_await asio::this_coro::executor);
        WakeDetector detector;
        // An empty buffer keeps audio from before this wait out of the replay.
        m_preroll = PrerollBuffer();
        clock::Instant next_tick = clock::now();

        // Hibernation is requested only after HIBERNATION_THRESHOLD_MS of silence, so a
        // younger speech time means someone spoke while the connection was folding. That
        // speech may be over before the first check here and would never wake the session:
        // its audio still waits in the queue, so take it and reconnect with it at once.
        if (age_ms(clock::wall_ms(), m_state.speech.last_speech_ms.load(std::memory_order_relaxed)) <
            HIBERNATION_THRESHOLD_MS) {
            while (auto chunk = m_audio.try_receive())
                m_preroll.push(std::move(*chunk));
            // Left set, the flag would still ask for hibernation during the new attempt and send
            // supervise back into this wait after it.
            m_state.speech.hibernate_requested.store(false, std::memory_order_relaxed);
            // Failures from before the silence should not use up the retries of the new
            // connection.
            m_retries.reset();
            log_line("하이버네이션 해제 — 말 시작, 재연결");
            co_return HibernationEnd::Woke;
        }

        for (;;) {
            if (m_stop.value())
                co_return HibernationEnd::Ended;
            bool worked = false;
            // A pass ends at the first source that had work. In a fixed order with audio first, a
            // queue that never runs empty would keep the tick from being reached.
            const auto order = m_wake_order.next_pass();
            for (const WakeSource source : order) {
                if (worked)
                    break;
                switch (source) {
                    case WakeSource::Audio:
                        if (auto chunk = m_audio.try_receive()) {
                            worked = true;
                            m_preroll.push(std::move(*chunk));
                        } else if (m_audio.is_finished()) {
                            // Without further audio nothing can wake the session, so the wait ends
                            // it.
                            co_return HibernationEnd::Ended;
                        }
                        break;
                    case WakeSource::Tick: {
                        const clock::Instant now = clock::now();
                        if (now < next_tick)
                            break;
                        worked = true;
                        // Ticks keep their rhythm when slightly late: with a 100 ms tick, one due
                        // at 1000 and handled at 1030 is followed by 1100. Handled at 1250, the
                        // sum 1100 is already past, so the next is set to 1350. Otherwise overdue
                        // checks would run in a burst, and the detector would count one bit of
                        // speech twice.
                        next_tick += m_timings.wake_tick;
                        if (next_tick <= now)
                            next_tick = now + m_timings.wake_tick;
                        const std::uint64_t age =
                            age_ms(clock::wall_ms(),
                                   m_state.speech.last_speech_ms.load(std::memory_order_relaxed));
                        // Speech ages of 40 and 140 ms at successive checks wake the session; 40,
                        // 160, 40 do not, because 160 exceeds the 150 ms limit and restarts the
                        // count.
                        if (detector.check(age)) {
                            m_state.speech.hibernate_requested.store(false,
                                                                     std::memory_order_relaxed);
                            m_retries.reset();
                            log_line("하이버네이션 해제 — 말 시작, 재연결");
                            co_return HibernationEnd::Woke;
                        }
                        break;
                    }
                    case WakeSource::Stop:
                        if (changes.has_changed()) {
                            // The change must be marked as seen, or wait_unseen would complete at
                            // once in later passes and the loop would spin. The value itself is
                            // read at the loop's head.
                            worked = true;
                            (void)changes.borrow_and_update();
                        }
                        break;
                }
            }
            if (!worked) {
                // Sleeps only after a pass without work. The result of the race is ignored, since
                // the next pass asks each source itself; the timer keeps the speech checks going
                // when no audio arrives.
                timer.expires_at(next_tick);
                co_await (m_audio.wait_ready(as_result) || timer.async_wait(as_result) ||
                          changes.wait_unseen(as_result));
            }
        }
    }

    StopSender m_stop;
    UnboundedReceiver<audio::AudioChunk> m_audio;
    UnboundedSender<stt::TranscriptUpdate> m_transcripts;
    const stt::SttSettings m_settings;
    platform::Shell& m_shell;
    DictationState& m_state;
    const SupervisorTimings m_timings;
    RetrySchedule m_retries;
    // Filled by hibernation_wait and taken by the attempt that follows it.
    PrerollBuffer m_preroll;
    FairOrder<WakeSource, 3> m_wake_order;
};

// Owns the Supervisor in its own frame, so `this` stays valid while run() is suspended. Leaving
// the frame destroys the transcript sender and the audio receiver.
asio::awaitable<void> run_supervisor(StopSender stop,
                                     UnboundedReceiver<audio::AudioChunk> audio_queue,
                                     UnboundedSender<stt::TranscriptUpdate> transcripts,
                                     stt::SttSettings settings, platform::Shell& shell,
                                     DictationState& state, SupervisorTimings timings) {
    Supervisor supervisor(std::move(stop), std::move(audio_queue), std::move(transcripts),
                          std::move(settings), shell, state, timings);
    co_await supervisor.run();
}

}  // namespace

asio::awaitable<void> stt_supervisor(StopSender stop,
                                     UnboundedReceiver<audio::AudioChunk> audio_queue,
                                     UnboundedSender<stt::TranscriptUpdate> transcripts,
                                     stt::SttSettings settings, platform::Shell& shell,
                                     DictationState& state, SupervisorTimings timings) {
    // The hibernation wait races waits against each other; a strand keeps their
    // completions and cancellations apart on a multi-threaded runtime.
    const net::Strand strand = net::strand_for(co_await asio::this_coro::executor);
    // Awaiting the spawned coroutine keeps the caller suspended until it ends and passes the
    // caller's cancellation on to it; a detached start would do neither.
    co_await asio::co_spawn(
        strand,
        run_supervisor(std::move(stop), std::move(audio_queue), std::move(transcripts),
                       std::move(settings), shell, state, timings),
        asio::use_awaitable);
}

}  // namespace quillet::dictation
