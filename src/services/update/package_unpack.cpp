#include "services/update/package_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::services::update {

namespace {

struct ReadArchiveDeleter {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriteArchiveDeleter {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveDeleter>;

// libarchive's own message with the system error behind it, when there is one.
std::string archive_cause(archive* handle, std::string_view call) {
    std::string text(call);
    const char* message = archive_error_string(handle);
    text += ": ";
    text += message ? message : "unknown error";
    const int error_number = archive_errno(handle);
    if (error_number > 0 &&
        (!message || std::strstr(message, std::strerror(error_number)) == nullptr))
        text += std::string(" (") + std::strerror(error_number) + ")";
    return text;
}

// The parts of a path inside the archive, without "." and empty parts; nothing for an
// absolute path or one with "..".
std::optional<std::vector<std::string_view>> relative_parts(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        parts.push_back(part);
    }
    return parts;
}

// A symlink may climb only with leading ".." parts, and no higher than the folder it sits
// in: its parents are real folders (secure extraction refuses writing through a symlink), and
// every other symlink obeys the same rule, so what it names stays inside the destination.
bool symlink_stays_inside(std::size_t link_depth, std::string_view target) {
    if (target.empty() || target.front() == '/')
        return false;
    std::size_t climbs = 0;
    bool descended = false;
    while (!target.empty()) {
        const std::size_t slash = target.find('/');
        const std::string_view part = target.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (descended)
                return false;
            ++climbs;
        } else {
            descended = true;
        }
    }
    return climbs < link_depth;
}

const char* file_type_name(mode_t type) {
    switch (type) {
        case AE_IFCHR:
            return "character device";
        case AE_IFBLK:
            return "block device";
        case AE_IFIFO:
            return "FIFO";
        case AE_IFSOCK:
            return "socket";
        default:
            return "unknown file type";
    }
}

// Refuses an entry before anything of it reaches the disk; otherwise makes it safe to write.
ErrorOr<void> check_entry(archive_entry* entry, std::string_view path) {
    const auto parts = relative_parts(path);
    if (!parts)
        return Error("업데이트 패키지에 허용되지 않는 경로가 있어요: " + std::string(path),
                     "absolute path or '..' in the archive");

    if (const char* hardlink = archive_entry_hardlink(entry)) {
        const auto target = relative_parts(hardlink);
        if (!target || target->empty())
            return Error("업데이트 패키지에 폴더 밖을 가리키는 링크가 있어요: " +
                             std::string(path) + " -> " + hardlink,
                         "hard link target outside the folder");
        return {};
    }

    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        const std::string_view target_text = target ? target : "";
        if (!symlink_stays_inside(parts->size(), target_text))
            return Error("업데이트 패키지에 폴더 밖을 가리키는 링크가 있어요: " +
                             std::string(path) + " -> " + std::string(target_text),
                         "symlink target outside the folder");
        return {};
    }
    if (type != AE_IFREG && type != AE_IFDIR)
        return Error("업데이트 패키지에 허용되지 않는 종류의 파일이 있어요: " + std::string(path),
                     file_type_name(type));
    return {};
}

ErrorOr<void> copy_data(archive* reader, archive* writer, const std::string& path,
                        std::uint64_t declared_size) {
    std::uint64_t written = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return {};
        if (status < ARCHIVE_OK)
            return Error("업데이트 패키지를 읽을 수 없어요",
                         archive_cause(reader, "archive_read_data_block " + path));
        // The header's size was checked; data past it would be a reader fault, not a file.
        written += size;
        if (written > declared_size)
            return Error("업데이트 패키지를 읽을 수 없어요", "more data than declared for " + path);
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_OK)
            return Error("업데이트 파일을 쓰지 못했어요: " + path,
                         archive_cause(writer, "archive_write_data_block"));
    }
}

}  // namespace

ErrorOr<void> unpack_package(const std::filesystem::path& archive_path,
                             const std::filesystem::path& destination, const UnpackLimits& limits) {
    struct stat folder_metadata {};
    if (::stat(destination.c_str(), &folder_metadata) != 0 || !S_ISDIR(folder_metadata.st_mode))
        return Error("업데이트 패키지를 풀 폴더가 없어요: " + destination.string(),
                     "not a folder: " + destination.string());

    ReadArchive reader(archive_read_new());
    if (!reader)
        return Error("업데이트 패키지를 열 수 없어요: " + archive_path.string(),
                     "archive_read_new");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return Error("업데이트 패키지를 열 수 없어요: " + archive_path.string(),
                     archive_cause(reader.get(), "archive_read_open_filename"));

    // Entries are written by full paths under the destination's real path: the symlink check
    // looks at every folder on the way, so none of them may be a link. (Changing the working
    // folder instead would move every thread of the program.)
    std::error_code resolve_error;
    const std::filesystem::path base = std::filesystem::canonical(destination, resolve_error);
    if (resolve_error)
        return Error("업데이트 패키지를 풀 폴더가 없어요: " + destination.string(), resolve_error.message());
    WriteArchive writer(archive_write_disk_new());
    if (!writer)
        return Error("업데이트 파일을 쓰지 못했어요: " + destination.string(),
                     "archive_write_disk_new");
    // No owners, ACLs, extended attributes or flags from the package: only modes and times.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    std::size_t entries = 0;
    std::uint64_t total_bytes = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_OK)
            return Error("업데이트 패키지를 읽을 수 없어요",
                         archive_cause(reader.get(), "archive_read_next_header"));
        // A plain tar (or anything but gzip) never comes from our packaging.
        if (entries == 0 && archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
            return Error("업데이트 패키지를 열 수 없어요: " + archive_path.string(),
                         "not gzip-compressed");

        if (++entries > limits.max_entries)
            return Error("업데이트 패키지의 파일이 너무 많아요",
                         "more than " + std::to_string(limits.max_entries) + " entries");

        const char* raw_path = archive_entry_pathname(entry);
        const std::string path = raw_path ? raw_path : "";
        TRY(check_entry(entry, path));

        // The declared size is the whole logical size, also for sparse entries.
        const std::uint64_t size = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                                       ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                       : 0;
        if (size > limits.max_entry_bytes)
            return Error(
                "업데이트 패키지의 파일이 너무 커요: " + path,
                std::to_string(size) + " bytes, at most " + std::to_string(limits.max_entry_bytes));
        total_bytes += size;
        if (total_bytes > limits.max_total_bytes)
            return Error("업데이트 패키지를 풀면 너무 커요",
                         "more than " + std::to_string(limits.max_total_bytes) + " bytes");

        // "." is the destination itself: its mode stays the caller's.
        if (relative_parts(path)->empty())
            continue;
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        // Checked above to stay inside: only now do they become full paths.
        archive_entry_copy_pathname(entry, (base / path).c_str());
        if (const char* hardlink = archive_entry_hardlink(entry))
            archive_entry_copy_hardlink(entry, (base / hardlink).c_str());

        if (archive_write_header(writer.get(), entry) < ARCHIVE_OK)
            return Error("업데이트 파일을 쓰지 못했어요: " + path,
                         archive_cause(writer.get(), "archive_write_header"));
        if (size > 0)
            TRY(copy_data(reader.get(), writer.get(), path, size));
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_OK)
            return Error("업데이트 파일을 쓰지 못했어요: " + path,
                         archive_cause(writer.get(), "archive_write_finish_entry"));
    }
    // Folder modes and times are applied last, when the folders are closed.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return Error("업데이트 파일을 쓰지 못했어요: " + destination.string(),
                     archive_cause(writer.get(), "archive_write_close"));
    return {};
}

}  // namespace quillet::services::update
