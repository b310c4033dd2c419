/*
 * Formats the log line for one reconnect attempt, with the wait in milliseconds.
 */
#include "dictation/retry_schedule.h"

namespace quillet::dictation {

std::string retry_log_line(int attempt, std::chrono::milliseconds delay) {
    return "[stt] 재연결 시도 " + std::to_string(attempt) + "/" + std::to_string(RETRY_LIMIT) +
           " — " + std::to_string(delay.count()) + "ms 후";
}

}  // namespace quillet::dictation
