#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "platform/shell.h"

namespace quillet::app {

// A hidden window's page costs a web process; it is given back once the window has stayed
// hidden and unused for a while, and built again the next time it is needed.
inline constexpr std::chrono::milliseconds OVERLAY_RELEASE_DELAY = std::chrono::seconds(20);
inline constexpr std::chrono::milliseconds SETTINGS_RELEASE_DELAY = std::chrono::seconds(60);
// Replaces both delays (whole seconds), so tests need not wait long.
inline constexpr const char* RELEASE_DELAY_VARIABLE = "QUILLET_WINDOW_RELEASE_SECS";

enum class ReleaseVerdict : std::uint8_t {
    Release,     // give the window back now
    CheckLater,  // look again after `wait`
    InUse,       // shown or busy: its idle time starts again, look again after `wait`
    Keep,        // nothing to do until the window is used or reported on again
};

// What is known about a window when its release is considered.
struct ReleaseFacts {
    bool exists = false;
    bool visible = false;
    bool in_use = false;                    // e.g. a dictation session is running
    bool unsaved_edits = false;             // its page says it holds edits not yet saved
    std::chrono::milliseconds idle_for{0};  // since it was last shown, used or hidden
};

struct ReleaseDecision {
    ReleaseVerdict verdict = ReleaseVerdict::Keep;
    std::chrono::milliseconds wait{0};

    bool operator==(const ReleaseDecision&) const = default;
};

[[nodiscard]] ReleaseDecision decide_release(const ReleaseFacts& facts,
                                             std::chrono::milliseconds delay);

// The delay a value of RELEASE_DELAY_VARIABLE asks for: whole seconds, 0 to 86400.
[[nodiscard]] std::optional<std::chrono::milliseconds> release_delay_from(const char* value);

// Releases watched windows once they have been idle for their delay. Main thread only.
class WindowReleaser {
  public:
    // Runs a closure on the main thread after a wait.
    using Schedule =
        std::function<void(std::chrono::milliseconds wait, std::function<void()> task)>;
    using Now = std::function<clock::Instant()>;

    WindowReleaser(platform::Shell& shell, Schedule schedule, Now now = clock::now);

    // Watches `label`; `in_use`, when given, keeps the window while it answers true.
    void watch(std::string label, std::chrono::milliseconds delay,
               std::function<bool()> in_use = {});
    // The window was just shown, used or hidden: its idle time starts now.
    void touch(std::string_view label);
    // What the page last said about its edits; a page with unsaved edits is never released.
    void set_unsaved_edits(std::string_view label, bool unsaved);
    [[nodiscard]] bool has_unsaved_edits(std::string_view label) const;

  private:
    struct Watched {
        std::chrono::milliseconds delay{0};
        std::function<bool()> in_use;
        clock::Instant idle_since{};
        bool unsaved_edits = false;
        std::uint64_t generation = 0;  // a check armed for an older generation does nothing
    };

    void arm(const std::string& label, Watched& watched, std::chrono::milliseconds wait);
    void check(const std::string& label, std::uint64_t generation);

    platform::Shell& m_shell;
    Schedule m_schedule;
    Now m_now;
    std::map<std::string, Watched, std::less<>> m_watched;
};

}  // namespace quillet::app
