#pragma once

#include <string>

namespace quillet::platform::linux_desktop {

// Where the web views keep their data (local storage, ...) and their cache.
struct WebDataFolders {
    std::string data;
    std::string cache;
};

// $XDG_DATA_HOME/quillet and $XDG_CACHE_HOME/quillet when those are set and absolute, else
// ~/.local/share/quillet and ~/.cache/quillet; under "." when there is no home either.
// Null arguments mean "not set".
[[nodiscard]] WebDataFolders web_data_folders(const char* xdg_data_home, const char* xdg_cache_home,
                                              const char* home);

// The same from this process's environment.
[[nodiscard]] WebDataFolders web_data_folders_from_environment();

}  // namespace quillet::platform::linux_desktop
