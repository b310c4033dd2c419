/*
 * Releases windows that have stayed hidden and unused for their delay. touch records the time and
 * arms a scheduled check; check gathers the facts, lets decide_release judge them and then
 * releases the window, arms another check or stops. Arming raises the record's generation, so only
 * the newest check of a window acts. The state is unlocked, so calls and scheduled tasks must
 * share the main thread.
 */
#include "app/window_release.h"

#include <charconv>
#include <cstring>

#include "logging/log.h"

namespace quillet::app {

// The order of the tests matters: use is tested before unsaved edits, so a visible window with
// edits goes on being checked, while a hidden one with edits stops the checks.
ReleaseDecision decide_release(const ReleaseFacts& facts, std::chrono::milliseconds delay) {
    if (!facts.exists)
        return {ReleaseVerdict::Keep};
    // A session about to show the window again, or a window on screen, counts as use.
    if (facts.in_use || facts.visible)
        return {ReleaseVerdict::InUse, delay};
    // Closing only hides: edits the user has not saved must still be there when it comes back.
    if (facts.unsaved_edits)
        return {ReleaseVerdict::Keep};
    // With a delay of 20 s and 15 s idle, the next look comes in 5 s, just when the delay is
    // reached.
    if (facts.idle_for < delay)
        return {ReleaseVerdict::CheckLater, delay - facts.idle_for};
    return {ReleaseVerdict::Release};
}

std::optional<std::chrono::milliseconds> release_delay_from(const char* value) {
    if (!value || !*value)
        return std::nullopt;
    unsigned seconds = 0;
    const char* end = value + std::strlen(value);
    auto [rest, error] = std::from_chars(value, end, seconds);
    // `rest != end` refuses trailing text such as "20s"; from_chars itself refuses a leading space
    // or minus sign. Zero is accepted and means no waiting.
    if (error != std::errc() || rest != end || seconds > 86'400)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

WindowReleaser::WindowReleaser(platform::Shell& shell, Schedule schedule, Now now)
    : m_shell(shell), m_schedule(std::move(schedule)), m_now(std::move(now)) {}

void WindowReleaser::watch(std::string label, std::chrono::milliseconds delay,
                           std::function<bool()> in_use) {
    // Registering arms no check; the first touch does.
    m_watched.insert_or_assign(std::move(label),
                               Watched{.delay = delay, .in_use = std::move(in_use)});
}

void WindowReleaser::touch(std::string_view label) {
    auto found = m_watched.find(label);
    if (found == m_watched.end())
        return;
    found->second.idle_since = m_now();
    arm(found->first, found->second, found->second.delay);
}

void WindowReleaser::set_unsaved_edits(std::string_view label, bool unsaved) {
    auto found = m_watched.find(label);
    if (found == m_watched.end())
        return;
    found->second.unsaved_edits = unsaved;
    // Saved or undone: the window may go once it has been hidden long enough.
    if (!unsaved)
        touch(label);
}

bool WindowReleaser::has_unsaved_edits(std::string_view label) const {
    auto found = m_watched.find(label);
    return found != m_watched.end() && found->second.unsaved_edits;
}

void WindowReleaser::arm(const std::string& label, Watched& watched,
                         std::chrono::milliseconds wait) {
    // Checks cannot be cancelled, so they are outdated instead: after two touches the generation
    // is 2, and the check armed with 1 returns without effect.
    const std::uint64_t generation = ++watched.generation;
    // The label is copied and looked up again later, so no reference into the map is kept; `this`
    // is kept, so the releaser must outlive its scheduled tasks.
    m_schedule(wait, [this, label, generation] { check(label, generation); });
}

void WindowReleaser::check(const std::string& label, std::uint64_t generation) {
    auto found = m_watched.find(label);
    if (found == m_watched.end() || found->second.generation != generation)
        return;
    Watched& watched = found->second;
    const bool exists = m_shell.has_window(label);
    // A failed visibility query counts as visible below, so a window is not released on a guess.
    auto visible = exists ? m_shell.is_window_visible(label) : ErrorOr<bool>(false);
    const ReleaseFacts facts{
        .exists = exists,
        .visible = visible.is_error() || visible.value(),
        .in_use = watched.in_use && watched.in_use(),
        .unsaved_edits = watched.unsaved_edits,
        .idle_for =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_now() - watched.idle_since),
    };
    const ReleaseDecision decision = decide_release(facts, watched.delay);
    switch (decision.verdict) {
        case ReleaseVerdict::Release: {
            auto released = m_shell.release_window(label);
            if (released.is_error()) {
                log_line("숨긴 창 해제 실패: " + released.error().to_string());
                // No check is armed after a failure; the next touch starts a new countdown.
                return;
            }
            // The next page starts from the saved settings.
            watched.unsaved_edits = false;
            log_line("숨긴 창 해제: " + label);
            return;
        }
        case ReleaseVerdict::InUse:
            watched.idle_since = m_now();
            arm(label, watched, decision.wait);
            return;
        case ReleaseVerdict::CheckLater:
            arm(label, watched, decision.wait);
            return;
        // Ends the chain of checks until touch is called, directly or through
        // set_unsaved_edits(false).
        case ReleaseVerdict::Keep:
            return;
    }
}

}  // namespace quillet::app
