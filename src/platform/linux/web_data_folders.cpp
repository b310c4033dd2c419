/*
 * Builds the two folder paths as text only, creating and checking nothing on disk. The result of
 * web_data_folders() depends on its arguments alone; the environment variant just passes it what
 * getenv returns.
 */
#include "platform/linux/web_data_folders.h"

#include <cstdlib>
#include <string_view>

#include "core/app_identity.h"

namespace quillet::platform::linux_desktop {

namespace {

bool is_absolute(const char* path) {
    return path && path[0] == '/';
}

std::string folder_under(const char* xdg_value, const char* home, std::string_view home_relative) {
    std::string base;
    if (is_absolute(xdg_value))
        base = xdg_value;
    else if (home && home[0] != '\0')
        base = std::string(home) + "/" + std::string(home_relative);
    else
        base = ".";
    // "/data//" becomes "/data" before a single slash and the name are added. A lone "/" is kept
    // and gets no second slash, so the result does not start with "//".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base != "/")
        base += '/';
    return base + std::string(identity::EXECUTABLE_NAME);
}

}  // namespace

WebDataFolders web_data_folders(const char* xdg_data_home, const char* xdg_cache_home,
                                const char* home) {
    return {folder_under(xdg_data_home, home, ".local/share"),
            folder_under(xdg_cache_home, home, ".cache")};
}

WebDataFolders web_data_folders_from_environment() {
    return web_data_folders(std::getenv("XDG_DATA_HOME"), std::getenv("XDG_CACHE_HOME"),
                            std::getenv("HOME"));
}

}  // namespace quillet::platform::linux_desktop
