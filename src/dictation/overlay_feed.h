#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/stop_signal.h"
#include "dictation/dictation_context.h"

namespace quillet::dictation {

// Emits "audio_level" every 80 ms from the capture's peak level, falling by a fifth per
// round when the input gets quieter. Ends once nobody listens to the session's stop signal.
[[nodiscard]] boost::asio::awaitable<void> level_emitter(StopSender stop, platform::Shell& shell,
                                                         const audio::CaptureLevels& levels);

// Every 600 ms asks the main thread for the frontmost application and, when its name or
// icon changed, updates the indicator's application state and emits "overlay_app". Ends like the
// level emitter.
[[nodiscard]] boost::asio::awaitable<void> app_watcher(StopSender stop, DictationContext& context);

}  // namespace quillet::dictation
