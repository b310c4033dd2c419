#include "settings/private_file.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace quillet::settings::private_file {

namespace {

Error call_error(std::string_view call, const std::filesystem::path& path, int error_number) {
    return Error(std::string(call) + " " + path.string() + ": " +
                 std::generic_category().message(error_number));
}


// Removes the temporary file unless it has been renamed into place.
class TemporaryPath {
  public:
    explicit TemporaryPath(std::filesystem::path path) : m_path(std::move(path)) {}
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    ~TemporaryPath() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    void keep() { m_path.clear(); }

  private:
    std::filesystem::path m_path;
};

bool is_folder(const std::filesystem::path& path) {
    struct stat metadata {};
    return ::stat(path.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
}

ErrorOr<void> write_all(int fd, const std::filesystem::path& path, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return call_error("write", path, errno);
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Group and other lose access to the folder that holds the token. Best effort: the file
// itself is already owner-only, and a folder we do not own is not ours to change.
void tighten_folder(const std::filesystem::path& folder) {
    struct stat metadata {};
    if (::stat(folder.c_str(), &metadata) == 0 && (metadata.st_mode & 077) != 0)
        (void)::chmod(folder.c_str(), metadata.st_mode & 0700);
}

ErrorOr<void> sync_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return call_error("open", folder, errno);
    // Some file systems cannot sync a folder; the rename is then as durable as they allow.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return call_error("fsync", folder, errno);
    return {};
}

}  // namespace

ErrorOr<std::string> read_all(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return call_error("open", path, errno);
    std::string contents;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return call_error("read", path, errno);
        }
        if (count == 0)
            return contents;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
}

ErrorOr<void> create_folders(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (is_folder(prefix))
            continue;
        if (::mkdir(prefix.c_str(), 0700) != 0) {
            const int error_number = errno;
            // Another writer may have created it in the meantime.
            if (error_number == EEXIST && is_folder(prefix))
                continue;
            return call_error("mkdir", prefix, error_number);
        }
    }
    return {};
}

namespace {

// Writes and syncs `contents` to a file in `folder` that has no name yet, so a writer killed
// half-way leaves nothing behind. Its descriptor, or -1 when the file system cannot make such
// files.
ErrorOr<int> write_unnamed(const std::filesystem::path& path, std::string_view contents) {
    const std::filesystem::path folder = path.parent_path();
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return -1;
        return call_error("open", folder, errno);
    }
    if (::fchmod(fd.get(), 0600) != 0)
        return call_error("fchmod", path, errno);
    TRY(write_all(fd.get(), path, contents));
    if (::fsync(fd.get()) != 0)
        return call_error("fsync", path, errno);
    return fd.release();
}

// Gives the unnamed file a fresh hidden name beside `path`; empty when /proc is missing.
ErrorOr<std::string> name_unnamed(int fd, const std::filesystem::path& path) {
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 6; ++i)
            suffix += LETTERS[random() % LETTERS.size()];
        // linkat refuses a name that exists, so a clash only costs another try.
        const std::string name = (path.parent_path() / ("." + path.filename().string() + "." + suffix)).string();
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno == ENOENT)
            return std::string();
        if (errno != EEXIST)
            return call_error("linkat", name, errno);
    }
    return call_error("linkat", path, EEXIST);
}

ErrorOr<void> replace_through_named_file(const std::filesystem::path& path, std::string_view contents) {
    std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return call_error("mkostemp", pattern, errno);
    TemporaryPath temporary(pattern);

    // mkostemp's mode is subject to the umask; the token must stay owner-only either way.
    if (::fchmod(fd.get(), 0600) != 0)
        return call_error("fchmod", temporary.path(), errno);
    TRY(write_all(fd.get(), temporary.path(), contents));
    if (::fsync(fd.get()) != 0)
        return call_error("fsync", temporary.path(), errno);
    if (::close(fd.release()) != 0)
        return call_error("close", temporary.path(), errno);
    if (::rename(temporary.path().c_str(), path.c_str()) != 0)
        return call_error("rename", path, errno);
    temporary.keep();
    return {};
}

}  // namespace

ErrorOr<void> replace(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    TRY(create_folders(folder));
    tighten_folder(folder);
    const std::filesystem::path target = folder / path.filename();

    // Written unnamed first: only the moment between naming it and the rename can leave a
    // stray file behind, where a named temporary file would stay for every interrupted save.
    const UniqueFd unnamed(TRY(write_unnamed(target, contents)));
    const std::string name = unnamed.get() >= 0 ? TRY(name_unnamed(unnamed.get(), target)) : std::string();
    if (name.empty()) {
        TRY(replace_through_named_file(target, contents));
        return sync_folder(folder);
    }
    TemporaryPath named(name);
    if (::rename(named.path().c_str(), target.c_str()) != 0)
        return call_error("rename", target, errno);
    named.keep();
    return sync_folder(folder);
}

}  // namespace quillet::settings::private_file
