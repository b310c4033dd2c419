#pragma once

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "core/speech_state.h"
#include "core/stop_signal.h"
#include "dictation/silence_rules.h"
#include "platform/shell.h"

namespace quillet::dictation {

enum class IndicatorVisibility : std::uint8_t { Hidden, Shown };

// The monitor's clocks; tests shorten them, the application keeps these values.
struct SilenceTimings {
    std::chrono::milliseconds round{500};
    std::chrono::milliseconds idle_end = IDLE_END;
};

// Every 500 ms (the first round 500 ms after the start) measures the time since the last
// speech, emits "overlay_silence" through the shell when the view changes and the
// indicator is shown, asks for hibernation after 30 s of silence, and after 10 minutes
// of hibernation stops the session. Ends when nobody listens to the stop signal any more.
[[nodiscard]] boost::asio::awaitable<void> silence_monitor(StopSender stop,
                                                           IndicatorVisibility indicator,
                                                           platform::Shell& shell,
                                                           SpeechState& speech,
                                                           SilenceTimings timings = {});

}  // namespace quillet::dictation
