/*
 * Drives install_package, current_program, find_install_folder and is_version_folder_name against
 * real folders on disk. The install tests share a fixture that builds an install root in a
 * temporary folder, write an archive beside that root, install it, then look at the `current` link
 * and the version folders. Failure tests take a snapshot of the root first and compare it
 * afterwards, so a failed install has to leave names, modes, links and contents as they were. The
 * remaining tests cover how an executable's path is traced back to its install root and which
 * folder names count as versions.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "services/update/install_folder.h"
#include "support/scoped_env.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;
using namespace services::update;
using Kind = ArchiveMember::Kind;

// Creates missing parent folders and replaces an existing file. The mode is set in a separate
// step, so the result is exactly `perms` whatever the umask is.
void write_file(const fs::path& path, const std::string& contents,
                fs::perms perms = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the contents are
    // flushed before the mode changes.
    std::ofstream(path, std::ios::binary) << contents;
    fs::permissions(path, perms);
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty expected text
// also proves that the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An install root as the install script leaves it after two updates: 0.9.13 (older), 0.9.14
// (current and running), and things that are not version folders.
class InstallFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(root());
        for (const char* version : {"0.9.13", "0.9.14"})
            write_file(root() / version / "bin/quillet", std::string("old ") + version,
                       fs::perms(0755));
        // The link target is relative, so it resolves inside the root and read_symlink gives back
        // just the version name.
        fs::create_directory_symlink("0.9.14", root() / "current");
        fs::create_directory(root() / "my notes");
        // Has a valid version name but is a regular file, so a cleanup going by names alone would
        // delete it.
        write_file(root() / "0.9.10", "a file, not a version folder");
        fs::create_directory(root() / ".cache");
    }
    fs::path root() const { return m_temp.path() / "root"; }
    // Kept beside the root, not in it, so writing or replacing the archive never shows up in a
    // snapshot of the root.
    fs::path package() const { return m_temp.path() / "package.tar.gz"; }
    // The second value is the running version. It stays 0.9.14 even in tests that later change or
    // remove the `current` link.
    InstallFolder folder() const { return {root(), "0.9.14"}; }

    // Looks for leftover staging entries directly under the root. rfind with position 0 can match
    // only at the start of the name, so 0 means the prefix is there; ".cache" gives npos and
    // passes.
    void expect_no_temporaries() const {
        for (const auto& entry : fs::directory_iterator(root())) {
            const std::string name = entry.path().filename().string();
            EXPECT_NE(name.rfind(".incoming-", 0), 0u) << name;
            EXPECT_NE(name.rfind(".current-", 0), 0u) << name;
        }
    }

    TempFolder m_temp;
};

TEST_F(InstallFixture, SwitchesCurrentKeepsPreviousAndRemovesOlder) {
    write_archive(package(), program_members("new"));
    const auto result = install_package(folder(), package(), "0.9.15");
    ASSERT_FALSE(result.is_error()) << result.error().to_string();

    EXPECT_EQ(fs::read_symlink(root() / "current"), "0.9.15");
    // The program path goes through `current` and is not resolved to 0.9.15, so it stays valid
    // across later switches.
    EXPECT_EQ(current_program(folder()), root() / "current/bin/quillet");
    EXPECT_EQ(read_file(current_program(folder())), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_file(root() / "current/share/quillet/marker"), "new");
    EXPECT_EQ(fs::status(root() / "0.9.15").permissions(), fs::perms(0755));
    EXPECT_EQ(read_file(root() / "0.9.14/bin/quillet"), "old 0.9.14");
    EXPECT_FALSE(fs::exists(root() / "0.9.13"));
    // Only version folders are ever removed.
    EXPECT_TRUE(fs::is_directory(root() / "my notes"));
    EXPECT_TRUE(fs::is_regular_file(root() / "0.9.10"));
    EXPECT_TRUE(fs::is_directory(root() / ".cache"));
    expect_no_temporaries();

    // The next update keeps 0.9.15 as the previous one and drops 0.9.14.
    write_archive(package(), program_members("newer"));
    // The running version passed here must be 0.9.15, because that is the folder the install keeps
    // as the previous one.
    const auto next = install_package({root(), "0.9.15"}, package(), "1.0.0-rc.1+build.5");
    ASSERT_FALSE(next.is_error()) << next.error().to_string();
    EXPECT_EQ(fs::read_symlink(root() / "current"), "1.0.0-rc.1+build.5");
    EXPECT_TRUE(fs::exists(root() / "0.9.15"));
    EXPECT_FALSE(fs::exists(root() / "0.9.14"));
    expect_no_temporaries();
}

// The target 0.9.13 already exists but is not running, so installing it again is allowed. The
// stale file shows whether the folder is replaced as a whole or merely unpacked over.
TEST_F(InstallFixture, ReplacesAnExistingFolderOfTheSameVersion) {
    write_file(root() / "0.9.13/stale-file", "from the old copy");
    write_archive(package(), program_members("again"));
    const auto result = install_package(folder(), package(), "0.9.13");
    ASSERT_FALSE(result.is_error()) << result.error().to_string();
    EXPECT_EQ(fs::read_symlink(root() / "current"), "0.9.13");
    EXPECT_EQ(read_file(root() / "0.9.13/bin/quillet"), "#!/bin/sh\necho again\n");
    EXPECT_FALSE(fs::exists(root() / "0.9.13/stale-file"));
    EXPECT_TRUE(fs::exists(root() / "0.9.14"));
    expect_no_temporaries();
}

// One install that must fail: `name` becomes part of the test's name, so it has to be unique and
// free of spaces and punctuation, and `message` is compared in full.
struct FailingInstall {
    const char* name;
    std::vector<ArchiveMember> members;
    std::string version;
    std::string message;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailingInstall. Without it, failures would print the parameter as raw bytes.
void PrintTo(const FailingInstall& install, std::ostream* out) {
    *out << install.name;
}

// Uses WithParamInterface rather than TestWithParam, since InstallFixture already derives from
// ::testing::Test and a second such base would be ambiguous.
class FailingInstallTest : public InstallFixture,
                           public ::testing::WithParamInterface<FailingInstall> {};

TEST_P(FailingInstallTest, LeavesEverythingAsItWas) {
    write_archive(package(), GetParam().members);
    const auto before = snapshot(root());
    const auto result = install_package(folder(), package(), GetParam().version);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), GetParam().message) << result.error().to_string();
    EXPECT_EQ(snapshot(root()), before);
    expect_no_temporaries();
}

// The cases cover a forbidden path in the archive, a missing or unusable bin/quillet, and a
// refused version. The bad archives put a good program before "../x", so a valid first member must
// not be enough. Targeting 0.9.13 checks that the older copy survives the failure. A symlink to an
// executable file does not count as the program. "0.9.14" is a valid name, refused only because it
// is the running version.
INSTANTIATE_TEST_SUITE_P(
    Install, FailingInstallTest,
    ::testing::Values(
        FailingInstall{"BadArchive",
                       {{.path = "bin/quillet", .data = "x", .mode = 0755}, {.path = "../x"}},
                       "0.9.15",
                       "업데이트 패키지에 허용되지 않는 경로가 있어요: ../x"},
        FailingInstall{"BadArchiveOverExistingVersion",
                       {{.path = "bin/quillet", .data = "x", .mode = 0755}, {.path = "../x"}},
                       "0.9.13",
                       "업데이트 패키지에 허용되지 않는 경로가 있어요: ../x"},
        FailingInstall{"MissingProgram",
                       {{.path = "bin/other", .data = "x", .mode = 0755}},
                       "0.9.15",
                       "업데이트 패키지에 실행 파일 bin/quillet이 없어요"},
        FailingInstall{"ProgramNotExecutable",
                       {{.path = "bin/quillet", .data = "x", .mode = 0644}},
                       "0.9.15",
                       "업데이트 패키지에 실행 파일 bin/quillet이 없어요"},
        FailingInstall{"ProgramIsASymlink",
                       {{.path = "bin/real", .data = "x", .mode = 0755},
                        {.path = "bin/quillet", .kind = Kind::Symlink, .link = "real"}},
                       "0.9.15",
                       "업데이트 패키지에 실행 파일 bin/quillet이 없어요"},
        FailingInstall{"VersionClimbingOut", program_members("v"), "../x",
                       "업데이트 버전 이름이 올바르지 않아요: ../x"},
        FailingInstall{"VersionCurrent", program_members("v"), "current",
                       "업데이트 버전 이름이 올바르지 않아요: current"},
        FailingInstall{"VersionEmpty", program_members("v"), "",
                       "업데이트 버전 이름이 올바르지 않아요: "},
        FailingInstall{"VersionHidden", program_members("v"), ".hidden",
                       "업데이트 버전 이름이 올바르지 않아요: .hidden"},
        FailingInstall{"VersionWithSlash", program_members("v"), "1.0/bin",
                       "업데이트 버전 이름이 올바르지 않아요: 1.0/bin"},
        FailingInstall{"VersionTooLong", program_members("v"), std::string(65, '1'),
                       "업데이트 버전 이름이 올바르지 않아요: " + std::string(65, '1')},
        FailingInstall{"VersionInUse", program_members("v"), "0.9.14",
                       "지금 사용 중인 버전이라 다시 설치할 수 없어요: 0.9.14"}),
    [](const auto& test) { return std::string(test.param.name); });

// The last step failing (here `current` is a folder a rename cannot replace) takes back the
// version folder already put in place, also when it had swapped out an older copy.
TEST_F(InstallFixture, FailedSwitchPutsTheFoldersBack) {
    // Removes the link itself; the 0.9.14 folder it points to stays.
    fs::remove(root() / "current");
    write_file(root() / "current/keep", "in the way");
    write_archive(package(), program_members("new"));
    const auto before = snapshot(root());
    // 0.9.15 has no earlier folder, so undoing means removing it; 0.9.13 has one, which must come
    // back. Both rounds compare with the same snapshot, so the second also relies on the first
    // having restored everything.
    for (const char* version : {"0.9.15", "0.9.13"}) {
        const auto result = install_package(folder(), package(), version);
        ASSERT_TRUE(result.is_error()) << version;
        EXPECT_EQ(result.error().message(),
                  std::string("업데이트를 설치하지 못했어요: ") + version);
        EXPECT_EQ(snapshot(root()), before) << version;
        expect_no_temporaries();
    }
}

// Disk full without root: the child's file size limit makes every write past it fail (EFBIG)
// once SIGXFSZ no longer kills it.
TEST_F(InstallFixture, WriteFailureIsReportedAndChangesNothing) {
    std::vector<ArchiveMember> members = program_members("big");
    // 256 KiB of data against a 64 KiB limit fails partway through this member, while the small
    // program file before it still fits.
    members.push_back({.path = "share/quillet/data", .data = std::string(256 * 1024, 'd')});
    write_archive(package(), members);
    const auto before = snapshot(root());

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The limit is set in a child because it applies to the whole process and, with the hard limit
    // lowered too, an unprivileged process could not raise it again. The child reports through the
    // pipe, as a failed expectation there would be lost to the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto result = install_package(folder(), package(), "0.9.15");
        const std::string text = result.is_error() ? result.error().to_string() : "installed";
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string reported;
    char buffer[512];
    // Ends at 0, when the write end is closed everywhere, which is why the parent closes its own
    // copy first. Reading comes before waitpid so that a long message cannot fill the pipe and
    // leave both processes waiting.
    for (ssize_t count; (count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        reported.append(buffer, static_cast<std::size_t>(count));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal killed the child, as SIGXFSZ would by default.
    ASSERT_TRUE(WIFEXITED(status));

    // The message must begin with the failing member's path. The child's "installed" text would
    // fail this check and the next.
    EXPECT_EQ(reported.rfind("업데이트 파일을 쓰지 못했어요: share/quillet/data", 0), 0u)
        << reported;
    EXPECT_NE(reported.find("File too large"), std::string::npos) << reported;
    EXPECT_EQ(snapshot(root()), before);
    expect_no_temporaries();
}

class FindInstallFolderTest : public ::testing::Test {
  protected:
    TempFolder m_temp;
};

TEST_F(FindInstallFolderTest, FindsTheInstallThroughAndBesideCurrent) {
    // Made canonical because the found root is compared as a path, and a symlink in the temporary
    // folder's own path would make equal places look different.
    const fs::path root = fs::canonical(m_temp.path()) / "lib/quillet";
    write_file(root / "0.9.15/bin/quillet", "program", fs::perms(0755));
    fs::create_directory_symlink("0.9.15", root / "current");

    // The second path runs through the link, yet the version found must be the real folder name
    // 0.9.15 and not "current".
    for (const fs::path& executable : {root / "0.9.15/bin/quillet", root / "current/bin/quillet"}) {
        const auto found = find_install_folder(executable);
        ASSERT_FALSE(found.is_error()) << found.error().to_string();
        EXPECT_EQ(found->root, root);
        EXPECT_EQ(found->running_version_folder, "0.9.15");
        EXPECT_EQ(current_program(found.value()), root / "current/bin/quillet");
    }
}

TEST_F(FindInstallFolderTest, RefusesProgramsOutsideAnInstall) {
    const fs::path base = m_temp.path();
    // A build tree: no bin folder.
    write_file(base / "build/src/quillet", "program", fs::perms(0755));
    // A version folder whose parent holds no `current` link.
    write_file(base / "opt/0.9.15/bin/quillet", "program", fs::perms(0755));
    // `current` is a real folder, not a link.
    write_file(base / "other/0.9.15/bin/quillet", "program", fs::perms(0755));
    fs::create_directory(base / "other/current");
    // The folder above bin is not a version name.
    write_file(base / "usr/my build/bin/quillet", "program", fs::perms(0755));
    // The link is in place and points to the right folder, so only the space in "my build" is left
    // as a reason to refuse.
    fs::create_directory_symlink("my build", base / "usr/current");

    // The last path is never created, so a nonexistent executable must give an error like the
    // others.
    for (const char* path :
         {"build/src/quillet", "opt/0.9.15/bin/quillet", "other/0.9.15/bin/quillet",
          "usr/my build/bin/quillet", "missing/0.9.15/bin/quillet"}) {
        const auto found = find_install_folder(base / path);
        ASSERT_TRUE(found.is_error()) << path;
        EXPECT_EQ(found.error().message(),
                  "이 실행 파일은 설치 폴더에서 실행되지 않아 스스로 업데이트할 수 없어요");
        // Stops the test here on a null cause, which the next line would dereference. The top
        // message is the same for all five paths; the cause names the one that was tried.
        ASSERT_NE(found.error().cause(), nullptr);
        EXPECT_NE(found.error().cause()->message().find((base / path).string()), std::string::npos);
    }
}

// The rule is looser than full semantic versioning, since "2" and "v1" pass. "current" is made of
// ordinary letters but refused, as a version folder of that name would collide with the link.
TEST(VersionFolderName, AcceptsSemanticVersionsOnly) {
    for (const char* good : {"0.9.15", "1.0.0-rc.1+build.5", "2", "v1"})
        EXPECT_TRUE(is_version_folder_name(good)) << good;
    for (const char* bad :
         {"", ".", "..", ".hidden", "current", "1.0/2", "1 0", "1.0\n", "1.0~rc", "ü"})
        EXPECT_FALSE(is_version_folder_name(bad)) << bad;
    // 64 characters is the longest name accepted, the boundary behind the VersionTooLong install
    // case.
    EXPECT_TRUE(is_version_folder_name(std::string(64, '1')));
    EXPECT_FALSE(is_version_folder_name(std::string(65, '1')));
}

}  // namespace
}  // namespace quillet::testing
