#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quillet {

// Appends "[2026-01-02T03:04:05Z] message" to app.log. Best effort: never fails the
// caller, never prints anything.
void log_line(std::string_view message);

// The same for the polish exchanges, in polish.log.
void log_polish(std::string_view message);

// One line as written: "[" + UTC time + "] " + message + line feed.
[[nodiscard]] std::string format_log_line(std::string_view message, std::time_t utc_seconds);

}  // namespace quillet
