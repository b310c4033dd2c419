// The shell's integration tests need a display; run them through tests/support/desktop.sh.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    // Web data, caches and anything else written under home go to a folder of this run only.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillet-shell-test.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::cerr << "cannot create a temporary folder\n";
        return 1;
    }
    std::filesystem::path root = pattern;
    for (const char* name : {"home", "data", "cache", "config"})
        std::filesystem::create_directories(root / name);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // The web processes' GL driver would otherwise keep a shader cache in the folder above.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);

    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "no display: run this through tests/support/desktop.sh\n";
        std::filesystem::remove_all(root);
        return 1;
    }
    int status = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
