#pragma once

#include <span>
#include <string_view>

namespace quillet {

// A file compiled into the executable (pages and icons), named by its path in the source tree.
struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

[[nodiscard]] std::span<const EmbeddedFile> embedded_files();

}  // namespace quillet
