#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

// Desktop entries are read from XDG_DATA_HOME the first time GIO looks, so the test's own
// entry is put in place before any test runs.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    char folder_template[] = "/tmp/quillet-hotkey-test.XXXXXX";
    const char* folder = ::mkdtemp(folder_template);
    if (!folder)
        return 1;
    const fs::path data_home = fs::path(folder) / "data";
    fs::create_directories(data_home / "applications");
    std::ofstream(data_home / "applications" / "quillet-probe-app.desktop")
        << "[Desktop Entry]\nType=Application\nName=Quillet 시험 창\nExec=/bin/true\n"
           "StartupWMClass=QuilletProbe\n";
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
