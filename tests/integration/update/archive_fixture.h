#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillet::testing {

// One member of a test archive, written as given: no path is cleaned, so bad archives can be
// built as easily as good ones.
struct ArchiveMember {
    enum class Kind { File, Folder, Symlink, Hardlink, CharDevice, Fifo };
    std::string path;
    Kind kind = Kind::File;
    std::string data;
    std::string link;  // symlink or hard link target
    mode_t mode = 0644;
    // A sparse file of this logical size holding `data` at its end; 0 for a plain file.
    std::uint64_t sparse_size = 0;
};

enum class Compression { Gzip, None };

// Writes a pax tar archive, gzip-compressed unless told otherwise, with libarchive's writer.
void write_archive(const std::filesystem::path& out, const std::vector<ArchiveMember>& members,
                   Compression compression = Compression::Gzip);

// The files of a minimal good package: an executable bin/quillet saying `marker`.
std::vector<ArchiveMember> program_members(const std::string& marker);

// Every path under `folder` (relative), with its type, mode, link target and contents, so a
// before/after comparison shows any change.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);

}  // namespace quillet::testing
