/*
 * Installs program versions side by side under one root and switches between them by replacing the
 * `current` symlink. find_install_folder derives the root from the running executable, and
 * install_package does the work there: unpack into a staging folder, check, sync, move into place,
 * switch the link, then clear out old versions. The order matters: the new folder must be complete
 * and on disk before the link names it, and old versions may go only after the switch. The file
 * system is the only state shared between calls.
 */
#include "services/update/install_folder.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace quillet::services::update {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view CURRENT = "current";
constexpr std::string_view NOT_INSTALLED =
    "이 실행 파일은 설치 폴더에서 실행되지 않아 스스로 업데이트할 수 없어요";

// The error number is a parameter so that a caller can save errno before its own cleanup calls
// change it.
std::string call_cause(std::string_view call, const fs::path& path, int error_number) {
    return std::string(call) + " " + path.string() + ": " + std::strerror(error_number);
}

Error install_failure(std::string_view version, std::string cause) {
    return Error("업데이트를 설치하지 못했어요: " + std::string(version), std::move(cause));
}


// The staging folder, removed with everything in it unless it has been put into place.
class StagingFolder {
  public:
    static ErrorOr<StagingFolder> create(const fs::path& root) {
        // mkdtemp replaces the X's in this string, so it must be writable and holds the real name
        // afterwards. Being inside root lets the folder be renamed into place without crossing
        // file systems, and the leading dot keeps it from passing as a version folder.
        std::string pattern = (root / ".incoming-XXXXXX").string();
        // mkdtemp makes it owner-only, so nobody else sees a half-unpacked program.
        if (::mkdtemp(pattern.data()) == nullptr)
            return Error("업데이트를 준비할 폴더를 만들 수 없어요: " + root.string(),
                         call_cause("mkdtemp", pattern, errno));
        return StagingFolder(fs::path(pattern));
    }
    // The source is left with an empty path, so its destructor does nothing and the folder is
    // removed only once.
    StagingFolder(StagingFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    StagingFolder& operator=(StagingFolder&&) = delete;
    // After a plain rename into place the path no longer exists and nothing is removed. After an
    // exchange it holds the replaced version, which is deleted here.
    ~StagingFolder() {
        if (m_path.empty())
            return;
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

  private:
    explicit StagingFolder(fs::path path) : m_path(std::move(path)) {}
    fs::path m_path;
};

// need_syncfs is only ever raised, never cleared, so one flag can collect the outcome of many
// calls.
ErrorOr<void> sync_path(const fs::path& path, bool is_folder, bool& need_syncfs) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (is_folder ? O_DIRECTORY : 0);
    UniqueFd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) {
        // A file its package made unreadable to us is still flushed, with the whole file system.
        if (errno == EACCES) {
            need_syncfs = true;
            return {};
        }
        return Error(call_cause("open", path, errno));
    }
    // Some file systems cannot sync a folder; the renames are then as durable as they allow.
    if (::fsync(fd.get()) != 0 && !(is_folder && errno == EINVAL))
        return Error(call_cause("fsync", path, errno));
    return {};
}

// Everything unpacked reaches the disk before `current` can name it.
ErrorOr<void> sync_tree(const fs::path& folder) {
    bool need_syncfs = false;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, error);
    if (error)
        return Error("walk " + folder.string() + ": " + error.message());
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error)
            return Error("walk " + folder.string() + ": " + error.message());
        const auto type = walk->symlink_status(error).type();
        if (error)
            return Error("stat " + walk->path().string() + ": " + error.message());
        // Symlinks are left out because O_NOFOLLOW would make opening them fail; their entries
        // belong to the folder that holds them. Opening other kinds, such as a pipe, could block.
        if (type == fs::file_type::regular || type == fs::file_type::directory)
            TRY(sync_path(walk->path(), type == fs::file_type::directory, need_syncfs));
    }
    // A failed increment can turn the iterator into the end iterator, which leaves the loop before
    // the check inside it runs. Without this test a half-finished walk would count as synced.
    if (error)
        return Error("walk " + folder.string() + ": " + error.message());
    // The walk yields only what lies inside the folder, so the folder itself is synced separately.
    TRY(sync_path(folder, true, need_syncfs));
    if (need_syncfs) {
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0 || ::syncfs(fd.get()) != 0)
            return Error(call_cause("syncfs", folder, errno));
    }
    return {};
}

ErrorOr<void> sync_folder(const fs::path& folder) {
    bool need_syncfs = false;
    return sync_path(folder, true, need_syncfs);
}

// The version folder `current` names, or nothing when it is missing or names something else.
std::string current_version(const fs::path& root) {
    std::error_code error;
    fs::path target = fs::read_symlink(root / CURRENT, error);
    if (error)
        return {};
    // With root "/opt/q", the targets "1.2.0", "1.2.0/" and "/opt/q/1.2.0" all give "1.2.0". A
    // trailing slash leaves an empty filename, hence the step to the parent. "../1.2.0" still has
    // a parent after normalising and gives an empty string.
    target = target.lexically_normal();
    if (target.filename().empty())
        target = target.parent_path();
    const bool inside_root = target.is_absolute() ? target.parent_path() == root.lexically_normal()
                                                  : !target.has_parent_path();
    const std::string name = target.filename().string();
    return inside_root && is_version_folder_name(name) ? name : std::string();
}

// lstat does not follow a link in the last position, so a symlink named bin/quillet is refused
// even if it leads to an executable.
ErrorOr<void> require_program(const fs::path& staging) {
    const fs::path program = staging / "bin" / "quillet";
    struct stat metadata {};
    if (::lstat(program.c_str(), &metadata) != 0)
        return Error("업데이트 패키지에 실행 파일 bin/quillet이 없어요",
                     call_cause("lstat", program, errno));
    if (!S_ISREG(metadata.st_mode) || (metadata.st_mode & S_IXUSR) == 0)
        return Error("업데이트 패키지에 실행 파일 bin/quillet이 없어요",
                     program.string() + " is not an executable regular file");
    return {};
}

// A fresh name for the new `current` link, made beside it so the switch is one rename.
ErrorOr<fs::path> make_link(const fs::path& root, const std::string& version) {
    static constexpr char LETTERS[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    // The array holds 62 characters and a terminating null, so its size is 63 and the highest
    // index to pick is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof LETTERS - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".current-";
        for (int i = 0; i < 6; ++i)
            name += LETTERS[pick(random)];
        const fs::path link = root / name;
        // symlink fails with EEXIST instead of replacing anything, so success means the name was
        // free and is now ours. The target is the bare version name, which resolves relative to
        // root. Errors other than a taken name would not go away with another name and end the
        // loop.
        if (::symlink(version.c_str(), link.c_str()) == 0)
            return link;
        if (errno != EEXIST)
            return Error(call_cause("symlink", link, errno));
    }
    return Error("symlink: no free name in " + root.string());
}

// Removes version folders that are neither the new one nor kept. Best effort: the install has
// already succeeded, and a folder left over is only disk space.
void remove_old_versions(const fs::path& root, const std::string& installed,
                         const std::string& previous, const std::string& running) {
    std::error_code error;
    fs::directory_iterator walk(root, error);
    // Paths are collected first and removed afterwards, so the folder is not changed while it is
    // being walked.
    std::vector<fs::path> doomed;
    for (; !error && walk != fs::directory_iterator(); walk.increment(error)) {
        const std::string name = walk->path().filename().string();
        if (!is_version_folder_name(name) || name == installed || name == previous ||
            name == running)
            continue;
        std::error_code type_error;
        // The link itself is examined, so a symlink with a version-like name is left alone.
        if (walk->symlink_status(type_error).type() == fs::file_type::directory)
            doomed.push_back(walk->path());
    }
    for (const auto& path : doomed)
        fs::remove_all(path, error);
}

}  // namespace

// The name is appended to root as a path, so the rules keep it one plain component directly
// inside: "1.4.0+2" passes, while "a/b" and ".." do not. The ban on a leading dot also rejects the
// names of staging folders and temporary links.
bool is_version_folder_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.' || name == CURRENT)
        return false;
    for (const char c : name) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                             (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

ErrorOr<InstallFolder> find_install_folder(const fs::path& executable) {
    const auto not_installed = [&](const std::string& why) {
        return Error(std::string(NOT_INSTALLED), executable.string() + ": " + why);
    };
    std::error_code error;
    // Resolving links first means a program started as /opt/q/current/bin/quillet is traced to its
    // real folder, for example /opt/q/1.2.0/bin/quillet, giving root /opt/q and version 1.2.0.
    const fs::path program = fs::canonical(executable, error);
    if (error)
        return not_installed(error.message());
    const fs::path bin = program.parent_path();
    if (bin.filename() != "bin")
        return not_installed("not in a bin folder");
    const fs::path version = bin.parent_path();
    const std::string version_name = version.filename().string();
    if (!is_version_folder_name(version_name))
        return not_installed("'" + version_name + "' is not a version folder name");
    const fs::path root = version.parent_path();
    struct stat metadata {};
    if (::lstat((root / CURRENT).c_str(), &metadata) != 0 || !S_ISLNK(metadata.st_mode))
        return not_installed("no 'current' symlink in " + root.string());
    return InstallFolder{root, version_name};
}

ErrorOr<void> install_package(const InstallFolder& folder, const fs::path& package,
                              std::string_view version, const UnpackLimits& limits) {
    const std::string name(version);
    if (!is_version_folder_name(name))
        return Error(
            "업데이트 버전 이름이 올바르지 않아요: " + name,
            "a version folder takes [0-9A-Za-z.+-], 1 to 64, no leading '.', not 'current'");
    const fs::path& root = folder.root;
    // Read before the switch, since afterwards `current` names the new version. An empty result
    // matches no valid name, so it neither blocks the install nor protects a folder from removal.
    const std::string previous = current_version(root);
    if (previous == name)
        return Error("지금 사용 중인 버전이라 다시 설치할 수 없어요: " + name,
                     "'current' already names " + name);

    // From here to the placement only the staging folder is written to, so an early return needs
    // no undo beyond its destructor.
    StagingFolder staging = TRY(StagingFolder::create(root));
    TRY(unpack_package(package, staging.path(), limits));
    TRY(require_program(staging.path()));
    // mkdtemp created the folder with mode 0700; left that way, other users could not run the
    // installed program.
    if (::chmod(staging.path().c_str(), 0755) != 0)
        return install_failure(name, call_cause("chmod", staging.path(), errno));
    if (auto synced = sync_tree(staging.path()); synced.is_error())
        return install_failure(name, synced.release_error().to_string());

    // Into place. A folder of the same name is swapped out rather than removed first, so a
    // failure before the switch can swap it back; it then leaves with the staging folder.
    const fs::path target = root / name;
    struct stat metadata {};
    const bool replacing = ::lstat(target.c_str(), &metadata) == 0;
    bool exchanged = false;
    if (replacing) {
        // The exchange swaps both names in one step, so the target name exists throughout. The old
        // version then sits under the staging path.
        if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, target.c_str(),
                        RENAME_EXCHANGE) == 0) {
            exchanged = true;
        } else if (errno == EINVAL) {
            // The file system cannot swap: the old folder of that name goes first.
            std::error_code error;
            fs::remove_all(target, error);
            if (error)
                return install_failure(name, "remove " + target.string() + ": " + error.message());
        } else {
            return install_failure(name, call_cause("renameat2", target, errno));
        }
    }
    if (!exchanged && ::rename(staging.path().c_str(), target.c_str()) != 0)
        return install_failure(name, call_cause("rename", target, errno));
    // A second exchange brings the old folder back; without one, the new folder returns to the
    // staging name. Either way the staging destructor then deletes the new files. Results are
    // ignored because the caller already has the failure to report.
    const auto undo_placement = [&] {
        if (exchanged)
            (void)::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, target.c_str(),
                              RENAME_EXCHANGE);
        else
            (void)::rename(target.c_str(), staging.path().c_str());
    };

    // The folder's new name must be on disk before `current` refers to it; otherwise a crash could
    // leave the link naming a folder that is not there.
    if (auto synced = sync_folder(root); synced.is_error()) {
        undo_placement();
        return install_failure(name, synced.release_error().to_string());
    }
    auto link = make_link(root, name);
    if (link.is_error()) {
        undo_placement();
        return install_failure(name, link.release_error().to_string());
    }
    // rename replaces the existing link in one step, so anyone opening `current` finds either the
    // old version or the new one.
    if (::rename(link.value().c_str(), (root / CURRENT).c_str()) != 0) {
        // Saved first because unlink and the undo may overwrite errno.
        const int error_number = errno;
        ::unlink(link.value().c_str());
        undo_placement();
        return install_failure(name, call_cause("rename", root / CURRENT, error_number));
    }
    // The switch is made; a failed sync here only weakens its durability, not the install.
    (void)sync_folder(root);

    // The running version can differ from the previous one after an install without a relaunch:
    // running 1.0 with `current` at 1.1, installing 1.2 keeps those three and removes 0.9.
    remove_old_versions(root, name, previous, folder.running_version_folder);
    return {};
}

// The link is left unresolved, so the path leads to whichever version `current` names when it is
// used.
fs::path current_program(const InstallFolder& folder) {
    return folder.root / CURRENT / "bin" / "quillet";
}

}  // namespace quillet::services::update
