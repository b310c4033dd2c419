#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace quillet::testing {

// Runs `check` in a child process that cannot override file modes: as root (as in CI),
// the child gives `owned` (recursively) to the unprivileged user "nobody" and becomes it.
// Returns whether `check` returned true.
inline bool run_unprivileged(const std::filesystem::path& owned, const std::function<bool()>& check) {
    constexpr uid_t NOBODY = 65534;
    if (::geteuid() != 0)
        return check();
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(owned, ignored))
            (void)::lchown(entry.path().c_str(), NOBODY, NOBODY);
        (void)::lchown(owned.c_str(), NOBODY, NOBODY);
        if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quillet::testing
