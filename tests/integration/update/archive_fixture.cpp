/*
 * Builds tar archives from lists of members and describes unpacked folders as text, so that tests
 * can compare trees. write_archive() turns each member into a libarchive entry, including kinds
 * such as links, devices and sparse files; program_members() supplies a small ready-made list for
 * it. snapshot() works on the file system instead and gives a map that can be compared with that
 * of another folder or moment.
 */
#include "archive_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace quillet::testing {

namespace {

// Warnings lie below ARCHIVE_OK too, so they also throw: a fixture that libarchive had to alter
// should not pass unnoticed.
void check(int status, archive* handle, const char* call) {
    if (status < ARCHIVE_OK)
        throw std::runtime_error(std::string(call) + ": " + archive_error_string(handle));
}

}  // namespace

// Members are written in the order given, and parent folders are not added. Failures throw, and
// the partly written file is left in place.
void write_archive(const std::filesystem::path& out, const std::vector<ArchiveMember>& members,
                   Compression compression) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   archive_write_free);
    archive* a = writer.get();
    // Format and filter have to be set before the archive is opened.
    check(archive_write_set_format_pax_restricted(a), a, "set_format");
    if (compression == Compression::Gzip)
        check(archive_write_add_filter_gzip(a), a, "add_filter_gzip");
    check(archive_write_open_filename(a, out.c_str()), a, "open_filename");
    for (const auto& member : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry* e = entry.get();
        archive_entry_set_pathname(e, member.path.c_str());
        archive_entry_set_perm(e, member.mode);
        // A fixed time keeps the clock out of the entries.
        archive_entry_set_mtime(e, 1700000000, 0);
        using Kind = ArchiveMember::Kind;
        switch (member.kind) {
            case Kind::File:
                archive_entry_set_filetype(e, AE_IFREG);
                // Declares a large file with one data region at its end and a hole before it. With
                // sparse_size 1048576 and 4 bytes of data, the region starts at 1048572.
                // sparse_size must be at least the data's size, as the offset is their difference.
                if (member.sparse_size > 0) {
                    archive_entry_set_size(e, static_cast<la_int64_t>(member.sparse_size));
                    archive_entry_sparse_add_entry(
                        e, static_cast<la_int64_t>(member.sparse_size - member.data.size()),
                        static_cast<la_int64_t>(member.data.size()));
                } else {
                    archive_entry_set_size(e, static_cast<la_int64_t>(member.data.size()));
                }
                break;
            case Kind::Folder:
                archive_entry_set_filetype(e, AE_IFDIR);
                break;
            case Kind::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, member.link.c_str());
                break;
            case Kind::Hardlink:
                // A hard link is a regular entry that names its target and declares no content of
                // its own.
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink(e, member.link.c_str());
                archive_entry_set_size(e, 0);
                break;
            case Kind::CharDevice:
                archive_entry_set_filetype(e, AE_IFCHR);
                // The device exists just as a header in the archive, so no privilege is needed to
                // make it.
                archive_entry_set_rdev(e, makedev(1, 3));
                break;
            case Kind::Fifo:
                archive_entry_set_filetype(e, AE_IFIFO);
                break;
        }
        check(archive_write_header(a, e), a, "write_header");
        if (!member.data.empty() && archive_write_data(a, member.data.data(), member.data.size()) !=
                                        static_cast<la_ssize_t>(member.data.size()))
            throw std::runtime_error(std::string("write_data: ") + archive_error_string(a));
    }
    // Closing writes out the remaining data, and freeing the writer would drop an error from that,
    // hence the explicit check.
    check(archive_write_close(a), a, "close");
}

// The marker appears in the script and in a file of its own, so trees built with different markers
// can be told apart. It goes into the shell line unquoted, so use a plain word. share/quillet gets
// no folder entry, unlike bin.
std::vector<ArchiveMember> program_members(const std::string& marker) {
    return {
        {.path = "bin", .kind = ArchiveMember::Kind::Folder, .mode = 0755},
        {.path = "bin/quillet", .data = "#!/bin/sh\necho " + marker + "\n", .mode = 0755},
        {.path = "share/quillet/marker", .data = marker},
    };
}

// Keys are paths relative to `folder`, which has no entry itself. A folder that cannot be opened
// gives an empty map, and an error while walking ends the walk with what was gathered. Times and
// owners are left out.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> result;
    std::error_code error;
    for (auto walk = std::filesystem::recursive_directory_iterator(folder, error);
         !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        const auto& path = walk->path();
        // lstat() describes a link itself, not its target.
        struct stat metadata {};
        ::lstat(path.c_str(), &metadata);
        std::ostringstream description;
        // The mode includes the type bits: a file with mode 0644 holding "abc" becomes "100644
        // abc". Kinds other than links and regular files get the mode alone, so a FIFO is not
        // opened, which could block.
        description << std::oct << metadata.st_mode;
        if (S_ISLNK(metadata.st_mode)) {
            description << " -> " << std::filesystem::read_symlink(path, error).string();
        } else if (S_ISREG(metadata.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            description << " " << in.rdbuf();
        }
        result[std::filesystem::relative(path, folder).string()] = description.str();
    }
    return result;
}

}  // namespace quillet::testing
