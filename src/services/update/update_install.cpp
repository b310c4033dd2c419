/*
 * Takes one update from the check to the installed package. Conditions that can be tested without
 * the package come before the download, and the signature is verified before the updater is given
 * the file. The first failure ends the run and is returned to the caller, so "ready" is published
 * only for a version that is installed. The package lives in a temporary folder owned by a local
 * object, whose destructor clears it on success and on error alike.
 */
#include "services/update/update_install.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "services/update/download_progress.h"
#include "services/update/minisign.h"
#include "services/update/update_state.h"

namespace quillet::services::update {

namespace {

// A folder only this user can enter, removed with everything in it when it goes.
class PrivateTemporaryFolder {
  public:
    static ErrorOr<PrivateTemporaryFolder> create() {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error)
            base = "/tmp";
        // mkdtemp overwrites the six X in place, so the pattern must be a writable string;
        // afterwards it holds the real path.
        std::string pattern = (base / "quillet-update-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return Error("임시 폴더를 만들 수 없어요: " + pattern, Error(std::strerror(errno)));
        return PrivateTemporaryFolder(pattern);
    }
    // Empties the source's path, so only the last owner removes the folder.
    PrivateTemporaryFolder(PrivateTemporaryFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    PrivateTemporaryFolder& operator=(PrivateTemporaryFolder&&) = delete;
    ~PrivateTemporaryFolder() {
        if (!m_path.empty()) {
            std::error_code ignored;
            // The overload with an error code reports failure without throwing a filesystem error,
            // which must not leave a destructor.
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  private:
    explicit PrivateTemporaryFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    std::filesystem::path m_path;
};

}  // namespace

ErrorOr<void> install_update(const UpdaterSettings& settings, platform::Updater& updater,
                             const PublishState& publish, const DownloadLimits& limits) {
    const auto update = TRY(check_for_update(settings));
    if (!update)
        return {};
    // Said before downloading: a copy that cannot replace itself should not fetch anything.
    TRY(updater.check_installable());
    // Installed already (a later check announced it again): only the restart is missing.
    if (updater.has_installed(update->version)) {
        publish(ready_state());
        return {};
    }
    // A key that cannot verify anything fails before the download, too.
    auto key = parse_public_key_base64(settings.public_key);
    if (key.is_error())
        return Error("업데이트 서명 키 오류", key.release_error());

    publish(downloading_state(0));
    // Must live until updater.install has returned, since the package path handed over lies inside
    // it.
    const PrivateTemporaryFolder folder = TRY(PrivateTemporaryFolder::create());
    const std::filesystem::path package = folder.path() / "package.tar.gz";
    DownloadProgress progress;
    // The callback runs per received piece, but a state goes out only when progress.add yields a
    // percentage.
    TRY(download_package(update->package, settings, package, limits,
                         [&](std::size_t length, std::optional<std::uint64_t> total) {
                             if (const auto percent = progress.add(length, total))
                                 publish(downloading_state(*percent));
                         }));

    auto signature = parse_signature(update->package.signature);
    if (signature.is_error())
        return Error("업데이트 서명을 읽을 수 없어요", signature.release_error());
    // Has to stay ahead of updater.install, or a package that does not match the configured key
    // would be installed.
    if (auto verified = verify_file(key.value(), signature.value(), package); verified.is_error())
        return Error("업데이트 서명 확인 실패", verified.release_error());

    TRY(updater.install(package, update->version));
    publish(ready_state());
    return {};
}

}  // namespace quillet::services::update
