/*
 * Binds one executable path and its arguments to the install folder operations. The install folder
 * is looked up afresh whenever it is needed, so each answer reflects the disk at that moment.
 * Requesting a relaunch only sets a flag; relaunch itself is a separate call that replaces the
 * process.
 */
#include "services/update/install_folder_updater.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/update/install_folder.h"

namespace quillet::services::update {

InstallFolderUpdater::InstallFolderUpdater(std::filesystem::path executable,
                                           std::vector<std::string> args)
    : m_executable(std::move(executable)), m_args(std::move(args)) {}

ErrorOr<void> InstallFolderUpdater::check_installable() {
    auto folder = find_install_folder(m_executable);
    if (folder.is_error())
        return folder.release_error();
    return {};
}

bool InstallFolderUpdater::has_installed(std::string_view version) {
    auto folder = find_install_folder(m_executable);
    if (folder.is_error())
        return false;
    std::error_code error;
    const auto active = std::filesystem::read_symlink(folder->root / "current", error);
    // True only while an installed version waits for a relaunch: with 1.2 running and `current` at
    // 1.3, asking for 1.3 gives true, and once 1.3 runs it gives false.
    return !error && active == std::filesystem::path(version) &&
           folder->running_version_folder != version;
}

ErrorOr<void> InstallFolderUpdater::install(const std::filesystem::path& package,
                                            std::string_view version) {
    auto folder = find_install_folder(m_executable);
    if (folder.is_error())
        return folder.release_error();
    return install_package(folder.value(), package, version);
}

void InstallFolderUpdater::request_relaunch() {
    // Atomic, so the flag can be set on one thread and read on another.
    m_relaunch.store(true);
}

Error InstallFolderUpdater::relaunch() {
    // Through `current`, so the new version runs; a copy outside an install runs itself again.
    std::filesystem::path program = m_executable;
    if (auto folder = find_install_folder(m_executable); folder.has_value())
        program = current_program(folder.value());

    std::vector<std::string> words{program.string()};
    // A relaunch must not start a dictation on its own.
    for (const auto& arg : m_args) {
        if (arg != "--toggle")
            words.push_back(arg);
    }
    // These pointers lead into the strings of words, so words must be complete by now and stay
    // unchanged until execv.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return Error("다시 시작하지 못했어요: " + program.string(), Error(std::strerror(errno)));
}

}  // namespace quillet::services::update
