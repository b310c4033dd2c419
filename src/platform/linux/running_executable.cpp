/*
 * Reads the link the kernel keeps for the current process, turning a failure into an empty path.
 */
#include "platform/linux/running_executable.h"

#include <system_error>

namespace quillet::platform::linux_desktop {

std::filesystem::path running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace quillet::platform::linux_desktop
