/*
 * Looks up the tray images by exact path among the files embedded in the executable; a path that
 * is not there gives an empty view, not an error.
 */
#include "app/tray_icons.h"

#include "core/embedded_files.h"

namespace quillet::app {

namespace {

std::string_view embedded(std::string_view path) {
    for (const auto& file : embedded_files()) {
        if (file.path == path)
            return file.bytes;
    }
    return {};
}

}  // namespace

std::string_view tray_icon_png() {
    return embedded("icons/tray.png");
}

std::string_view tray_term_icon_png() {
    return embedded("icons/tray-term.png");
}

}  // namespace quillet::app
