#pragma once

#include <atomic>
#include <string_view>

#include "output/type_text.h"
#include "platform/keyboard.h"

namespace quillet::output {

enum class TypingOutcome {
    Typed,
    Failed,
    // Refused whole: the focused application takes some of its characters only from an
    // input method (platform::TEXT_NEEDS_INPUT_METHOD).
    NeedsInputMethod,
};

// One typing job as the output worker runs it on a thread for blocking work: `type_text`,
// with an error written to app.log as "타이핑 주입 실패: {message}" and a job that ends
// by an exception as "타이핑 스레드 실패: {description}". Neither reaches the caller, who
// goes on with the next batch.
TypingOutcome run_typing_job(std::string_view text, const std::atomic<bool>& typing_fast_forward,
                    platform::Keyboard& keyboard, std::mutex& typing_turn,
                    const Sleep& sleep = sleep_for_real) noexcept;

}  // namespace quillet::output
