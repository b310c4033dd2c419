/*
 * Works out per-user folders from the environment, with the user database as fallback for the home
 * folder. The paths are computed anew on each call; nothing here creates them or checks that they
 * exist.
 */
#include "core/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_identity.h"

namespace quillet::user_folders {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_from_user_database() {
    // sysconf gives -1 when there is no fixed limit; 16384 bytes then serve.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested.
    // pw_dir points into buffer, so the path must copy it before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] == '\0')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        return std::filesystem::path(home);
    return home_from_user_database();
}

std::filesystem::path config_base() {
    if (auto xdg = absolute_env("XDG_CONFIG_HOME"))
        return *xdg;
    if (auto home = home_folder())
        return *home / ".config";
    return ".";
}

std::optional<std::filesystem::path> log_folder() {
    if (auto xdg = absolute_env("XDG_STATE_HOME"))
        return *xdg / identity::EXECUTABLE_NAME;
    if (auto home = home_folder())
        return *home / ".local" / "state" / identity::EXECUTABLE_NAME;
    return std::nullopt;
}

}  // namespace quillet::user_folders
