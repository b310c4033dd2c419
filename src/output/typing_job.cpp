#include "output/typing_job.h"

#include <exception>
#include <string>

#include "logging/log.h"

namespace quillet::output {

TypingOutcome run_typing_job(std::string_view text, const std::atomic<bool>& typing_fast_forward,
                             platform::Keyboard& keyboard, std::mutex& typing_turn,
                             const Sleep& sleep) noexcept {
    try {
        auto typed = type_text(text, typing_fast_forward, keyboard, typing_turn, sleep);
        if (!typed.is_error())
            return TypingOutcome::Typed;
        log_line("타이핑 주입 실패: " + typed.error().message());
        return typed.error().has_message(platform::TEXT_NEEDS_INPUT_METHOD)
                   ? TypingOutcome::NeedsInputMethod
                   : TypingOutcome::Failed;
    } catch (const std::exception& crash) {
        log_line(std::string("타이핑 스레드 실패: ") + crash.what());
    } catch (...) {
        log_line("타이핑 스레드 실패: unknown exception");
    }
    return TypingOutcome::Failed;
}

}  // namespace quillet::output
