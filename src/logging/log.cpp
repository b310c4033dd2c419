/*
 * Formats each message as a UTC-stamped line and appends it to a file in the log folder, opening
 * and closing that file on each call. The two public functions differ only in the file name they
 * hand to the shared helper. A failure on the way, from an unknown folder to a failed write, drops
 * the text silently, so callers have no result to check.
 */
#include "logging/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/user_folders.h"

namespace quillet {

namespace {

void append_line(const char* file_name, std::string_view message) {
    auto folder = user_folders::log_folder();
    if (!folder)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    const auto path = *folder / file_name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    // One write per line keeps lines from different threads whole in append mode.
    const std::string line = format_log_line(message, std::time(nullptr));
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        // A write may take only part of the line; the loop goes on with what is left.
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

}  // namespace

std::string format_log_line(std::string_view message, std::time_t utc_seconds) {
    std::tm parts{};
    gmtime_r(&utc_seconds, &parts);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::string line;
    // The 4 counts "[", "] " and the line feed: a 20-character stamp and a 5-character message
    // fill exactly 29 bytes.
    line.reserve(length + message.size() + 4);
    line += '[';
    line.append(stamp, length);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void log_line(std::string_view message) {
    append_line("app.log", message);
}

void log_polish(std::string_view message) {
    append_line("polish.log", message);
}

}  // namespace quillet
