/*
 * Picks a per-user folder, creates it when missing and returns it only after checking type, owner
 * and access bits. Any failed check becomes an error instead of a second choice of folder.
 */
#include "platform/linux/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/app_identity.h"

namespace quillet::platform::linux_desktop {

namespace {

ErrorOr<void> ensure_private_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Error("mkdir " + folder.string(), std::strerror(errno));
    struct stat info {};
    // lstat does not follow links, so a symbolic link under this name is refused even when it
    // leads to a folder.
    if (::lstat(folder.c_str(), &info) != 0)
        return Error("lstat " + folder.string(), std::strerror(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return Error(folder.string() + " is not a folder owned by this user");
    // An existing folder may be too open: 0755 & 0077 leaves 0055, so it is narrowed to 0700.
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return Error("chmod " + folder.string(), std::strerror(errno));
    return {};
}

}  // namespace

ErrorOr<std::filesystem::path> private_runtime_folder() {
    const std::string name(identity::EXECUTABLE_NAME);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder;
    if (runtime && runtime[0] == '/' && std::filesystem::is_directory(runtime))
        folder = std::filesystem::path(runtime) / name;
    else
        folder = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getuid()));
    TRY(ensure_private_folder(folder));
    return folder;
}

}  // namespace quillet::platform::linux_desktop
