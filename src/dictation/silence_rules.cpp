/*
 * Decides each monitor round without reading clocks or shared flags itself: the caller passes them
 * in and gets back a record of effects. The countdown follows from the length of silence alone,
 * while the idle end is timed from a hibernation start kept across rounds.
 */
#include "dictation/silence_rules.h"

namespace quillet::dictation {

std::string_view silence_state_name(SilenceState state) {
    switch (state) {
        case SilenceState::Active:
            return "active";
        case SilenceState::Counting:
            return "counting";
        case SilenceState::Waiting:
            return "waiting";
    }
    return "active";
}

SilenceView silence_view(std::uint64_t silence_ms) {
    if (silence_ms >= HIBERNATION_THRESHOLD_MS)
        return {SilenceState::Waiting, -1};
    // Rounds up to whole seconds: 25,000 ms gives 5999 / 1000 = 5 and 29,999 ms gives 1000 / 1000
    // = 1. The subtraction cannot wrap, as longer silences returned above.
    if (silence_ms >= COUNTDOWN_START_MS)
        return {SilenceState::Counting,
                static_cast<int>((HIBERNATION_THRESHOLD_MS + 999 - silence_ms) / 1000)};
    return {SilenceState::Active, -1};
}

std::string silence_key(const SilenceView& view) {
    return std::string(silence_state_name(view.state)) + ":" + std::to_string(view.seconds_left);
}

SilenceRound silence_round(SilenceMonitorState& state, std::uint64_t silence_ms,
                           bool hibernate_requested, clock::Instant now,
                           std::chrono::milliseconds idle_end) {
    SilenceRound round;
    if (hibernate_requested) {
        // Someone else asked for the fold (this monitor records a start whenever it asks).
        if (!state.hibernation_start) {
            state.hibernation_start = now;
            round.log_lines.emplace_back("하이버네이션 시작 — 대기(연결 접힘)");
        }
        round.view = {SilenceState::Waiting, -1};
    } else {
        // A withdrawn request ends the hibernation, so the idle time starts over.
        state.hibernation_start.reset();
        round.view = silence_view(silence_ms);
        if (round.view.state == SilenceState::Waiting) {
            round.request_hibernation = true;
            // Recorded with the request, so the next round, finding the flag set, does not log a
            // second start.
            state.hibernation_start = now;
            round.log_lines.push_back("무음 " + std::to_string(HIBERNATION_THRESHOLD_MS / 1000) +
                                      "초 — 하이버네이션 요청");
        }
    }

    std::string key = silence_key(round.view);
    // The seconds are part of the key, so each countdown step counts as a change, while staying in
    // Waiting does not.
    if (key != state.last_key) {
        state.last_key = std::move(key);
        round.view_changed = true;
    }

    if (state.hibernation_start && now - *state.hibernation_start >= idle_end) {
        round.idle_end = true;
        round.log_lines.emplace_back("대기 10분 경과 — 세션 종료");
    }
    return round;
}

}  // namespace quillet::dictation
