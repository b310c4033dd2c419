#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "audio/audio_chunk.h"
#include "core/channel.h"
#include "core/stop_signal.h"
#include "dictation/dictation_state.h"
#include "dictation/retry_schedule.h"
#include "platform/shell.h"
#include "stt/stt_session.h"
#include "stt/stt_settings.h"
#include "stt/transcript_update.h"

namespace quillet::dictation {

// The supervisor's clocks; tests shorten them, the application keeps these values.
struct SupervisorTimings {
    RetryDelays retry_delays = RETRY_DELAYS_MS;
    std::chrono::milliseconds counter_reset = COUNTER_RESET_AFTER;
    // The hibernation wait checks for speech this often, the first time at once.
    std::chrono::milliseconds wake_tick{100};
    stt::SttTimings session = {};
};

// Runs a dictation session's speech-to-text connections one after another until the
// stream finishes, the session is stopped, or a failure is final: retries transient
// failures after 400, 1000 and 2500 ms, clears a rejected token (and emits "auth_expired"
// through the shell), and while the state asks for hibernation waits with the connection
// folded, keeping the last 1.5 s of audio for the reconnection.
//
// At its end it stores the final failure's message in the state's session error notice (nothing on
// a stop or a finished stream), sends true on the stop signal when anyone still listens, and drops
// the transcript sender and the audio receiver. It runs on a strand of the executor it is started
// on, so any runtime will do. A session task starts it with a sender of the session's stop signal
// and cancels it only at its finalisation time limit.
[[nodiscard]] boost::asio::awaitable<void> stt_supervisor(
    StopSender stop, UnboundedReceiver<audio::AudioChunk> audio_queue,
    UnboundedSender<stt::TranscriptUpdate> transcripts, stt::SttSettings settings,
    platform::Shell& shell, DictationState& state, SupervisorTimings timings = {});

}  // namespace quillet::dictation
