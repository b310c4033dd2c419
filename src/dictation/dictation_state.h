#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "audio/capture.h"
#include "audio/level_detector.h"
#include "core/guarded.h"
#include "core/speech_state.h"
#include "core/stop_signal.h"
#include "dictation/frontmost_app.h"
#include "dictation/overlay_state.h"
#include "dictation/session_error_notice.h"

namespace quillet::dictation {

// The running session, as the hotkey and sign-out reach it.
struct SessionEntry {
    std::uint64_t id = 0;
    audio::CaptureStream capture;
    StopSender stop;
};

// Dictation's state across sessions. The application owns one for the whole process and
// hands it out through its context; a test builds a fresh one. Each value is guarded on
// its own and held only to copy, take or replace it.
struct DictationState {
    // At most one running session. Emptied as soon as a stop is asked for, so a new
    // session may start while the previous one still finishes typing.
    Guarded<std::optional<SessionEntry>> session_slot;
    // The id the next session gets; a finishing session takes only its own slot entry.
    std::atomic<std::uint64_t> next_session_id{1};

    // Replaced by the speech-to-text supervisor before it stops the session; taken
    // (exchanged for nothing) by the session task when it wakes up for the stop.
    Guarded<std::optional<SessionErrorNotice>> session_error_notice;

    // Replaced at each session start; never cleared, so a page loading between sessions
    // shows the last application.
    Guarded<std::optional<OverlayApp>> overlay_app;
    // The latest notice until the page takes it.
    Guarded<std::optional<OverlayNotice>> pending_notice;

    // The accelerator text that start-up asked to register, or that a settings save last
    // registered successfully. Empty until start-up runs.
    Guarded<std::string> current_hotkey;

    // Wall-clock milliseconds since the Unix epoch of the last press that reached the
    // toggle step; 0 until then. One atomic, swapped in a single step: the press handler
    // runs on whatever thread the shortcut backend calls it from.
    std::atomic<std::uint64_t> last_toggle_ms{0};
    // The "단어 등록" notice is shown for the first registered term only.
    std::atomic<bool> term_notice_shown{false};

    // Written by the capture and the speech-to-text session, read by the silence monitor.
    SpeechState speech;
    // The capture's level and voice measurements; the noise floor carries over to the
    // next session.
    audio::CaptureLevels levels;

    // Held by a typing job for its whole length: jobs of overlapping sessions type one after
    // the other through the one keyboard.
    std::mutex typing_turn;

    // The last frontmost application whose icon was encoded.
    Guarded<std::optional<IconCacheEntry>> icon_cache;
};

}  // namespace quillet::dictation
