// Entry: builds the Linux desktop platform and runs the application.
#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/background_tasks.h"
#include "core/app_identity.h"
#include "core/embedded_files.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/running_executable.h"
#include "services/update/install_folder_updater.h"
#include "services/update/package_managed.h"

namespace {

constexpr const char* USAGE =
    "Usage: quillet [--settings | --toggle]\n"
    "\n"
    "Starts Quillet in the tray. When it already runs, asks it to open the settings window.\n"
    "\n"
    "  --settings   open the settings window\n"
    "  --toggle     start or stop dictation, as the hotkey does\n"
    "  --version    print the version\n"
    "  --help       print this help\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Options are checked before anything is built, and the first one that ends the program wins:
    // "--settings --help" prints the help and returns 0, while an unknown option ahead of "--help"
    // returns 2.
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--version") {
            // "%s" reads up to a terminating null, so both constants must refer to null-terminated
            // text.
            std::printf("%s %s\n", quillet::identity::PRODUCT_NAME.data(),
                        quillet::identity::VERSION.data());
            return 0;
        }
        if (arg != "--settings" && arg != "--toggle") {
            std::fprintf(stderr, "quillet: unknown option %s\n\n%s", arg.c_str(), USAGE);
            return 2;
        }
    }
    auto builder = quillet::platform::linux_desktop::create_platform_builder(
        argc, argv, quillet::embedded_files());
    const auto executable = quillet::platform::linux_desktop::running_executable();
    // Both updaters are locals of main because services holds a bare pointer to one of them; they
    // must stay alive until run() has returned.
    quillet::services::update::InstallFolderUpdater updater(executable, args);
    // The package manager's copy never replaces its own files.
    quillet::services::update::PackageManagedUpdater package_updater;
    quillet::app::StartupServices services;
    services.start_background_tasks = quillet::app::start_background_tasks;
    if (quillet::services::update::is_package_managed(executable))
        services.updater = &package_updater;
    else
        services.updater = &updater;
    // The arguments that passed the check above go on to the application unchanged; acting on
    // --settings and --toggle is its task.
    const int exit_code = quillet::app::run(*builder, args, services);
    // The application has ended and released its single-instance claim: the new version
    // takes this process's place and claims it again.
    if (updater.relaunch_requested()) {
        // Coming back from relaunch() at all counts as failure: its result is an error, which is
        // printed, and the exit code becomes 1 whatever run() returned.
        const quillet::Error failed = updater.relaunch();
        std::fprintf(stderr, "quillet: %s\n", failed.to_string().c_str());
        return 1;
    }
    return exit_code;
}
