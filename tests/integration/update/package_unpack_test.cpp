/*
 * Feeds archives written to disk to unpack_package and checks its result together with what
 * appeared on the file system. The fixture gives each test a fresh temporary folder holding the
 * destination and a sibling folder that acts as a tripwire for escaping entries. Refusals of one
 * shape run as a parameter table: write the members, unpack under the row's limits, compare the
 * error text, then look for stray files. The other tests cover what the table cannot express, such
 * as file modes, link targets, unreadable input, a linked destination and the caller's working
 * folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "services/update/package_unpack.h"
#include "support/scoped_env.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;
using services::update::unpack_package;
using services::update::UnpackLimits;
using Kind = ArchiveMember::Kind;

// <temp>/destination is where the package goes, <temp>/outside must stay empty.
class UnpackFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(destination());
        fs::create_directory(outside());
        // Owner-only 0700 is a known starting mode: the good-archive test expects exactly this
        // value afterwards, although its "./" entry asks for 0777.
        fs::permissions(destination(), fs::perms::owner_all);
    }
    fs::path destination() const { return m_temp.path() / "destination"; }
    fs::path outside() const { return m_temp.path() / "outside"; }
    fs::path archive() const { return m_temp.path() / "package.tar.gz"; }

    // Nothing but the destination, the empty outside folder and the archive itself.
    void expect_nothing_outside() const {
        EXPECT_TRUE(fs::is_empty(outside()));
        // Listing the whole temporary folder also catches a file written beside the destination. A
        // test that adds its own entries there, as the working-folder test does with "caller",
        // cannot use this check.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_temp.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"destination", "outside", "package.tar.gz"}));
    }

    TempFolder m_temp;
};

// One row of the refusal table. The name becomes part of the test's name, so it must be unique and
// free of spaces and punctuation.
struct BadArchive {
    const char* name;
    std::vector<ArchiveMember> members;
    UnpackLimits limits;
    const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failure would print
// the row as raw bytes.
void PrintTo(const BadArchive& archive, std::ostream* out) {
    *out << archive.name;
}

std::vector<ArchiveMember> many_files(int count) {
    std::vector<ArchiveMember> members;
    for (int i = 0; i < count; ++i)
        members.push_back({.path = "f" + std::to_string(i)});
    return members;
}

// 4 × 2^30 = 4294967296, the number the sparse test looks for in the error. It is one more than 32
// unsigned bits can hold, so a size cut to 32 bits would read as 0 and pass a limit.
constexpr std::uint64_t FOUR_GIB = 4ull << 30;

class BadArchiveTest : public UnpackFixture, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(BadArchiveTest, IsRefusedWithItsTextAndWritesNothingOutside) {
    std::vector<ArchiveMember> members = GetParam().members;
    // Absolute targets name the test's own outside folder, so a fault would land where we look.
    for (auto& member : members) {
        // The outside path is known only once the temporary folder exists, so the table holds a
        // marker that is swapped here, on a copy of the row's members.
        if (member.path == "@outside")
            member.path = (outside() / "x").string();
    }
    write_archive(archive(), members);
    const auto result = unpack_package(archive(), destination(), GetParam().limits);
    ASSERT_TRUE(result.is_error());
    // rfind with start 0 can match only at the beginning, so this is a starts-with test. The
    // absolute-path row needs it: its text ends at "/", because the rest of the path differs
    // between runs.
    EXPECT_EQ(result.error().message().rfind(GetParam().message, 0), 0u)
        << result.error().to_string();
    EXPECT_NE(result.error().cause(), nullptr);
    // The check after this one goes through symlink_status, which does not follow links; a
    // dangling link x would otherwise look absent.
    expect_nothing_outside();
    // A refused entry is never half-created in the destination either.
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination() / "x")));
}

// One entry of 1001 bytes breaks both limits, and its row expects the per-entry text to win. Two
// entries of 600 bytes each pass the per-entry limit, but 600 + 600 = 1200 breaks the total.
const UnpackLimits SMALL_TOTAL{
    .max_entries = 100, .max_entry_bytes = 1000, .max_total_bytes = 1000};

// The link rows depend on where a target is counted from. A symlink counts from its own folder:
// a/x -> ../../outside climbs from a to the destination and then to its parent, and so leaves. A
// hard link counts from the top of the archive, so ../outside/y leaves with a single step. The
// test body looks only for x in the destination afterwards, so earlier members such as a or here
// may remain.
INSTANTIATE_TEST_SUITE_P(
    Unpack, BadArchiveTest,
    ::testing::Values(
        BadArchive{"ParentPath",
                   {{.path = "../outside/x", .data = "bad"}},
                   {},
                   "업데이트 패키지에 허용되지 않는 경로가 있어요: ../outside/x"},
        BadArchive{"AbsolutePath",
                   {{.path = "@outside", .data = "bad"}},
                   {},
                   "업데이트 패키지에 허용되지 않는 경로가 있어요: /"},
        BadArchive{"ParentInsidePath",
                   {{.path = "a", .kind = Kind::Folder, .mode = 0755},
                    {.path = "a/../../outside/x", .data = "bad"}},
                   {},
                   "업데이트 패키지에 허용되지 않는 경로가 있어요: a/../../outside/x"},
        BadArchive{"SymlinkToRoot",
                   {{.path = "x", .kind = Kind::Symlink, .link = "/"}},
                   {},
                   "업데이트 패키지에 폴더 밖을 가리키는 링크가 있어요: x -> /"},
        BadArchive{"SymlinkClimbingOut",
                   {{.path = "x", .kind = Kind::Symlink, .link = "../../x"}},
                   {},
                   "업데이트 패키지에 폴더 밖을 가리키는 링크가 있어요: x -> ../../x"},
        BadArchive{"NestedSymlinkClimbingOut",
                   {{.path = "a", .kind = Kind::Folder, .mode = 0755},
                    {.path = "a/x", .kind = Kind::Symlink, .link = "../../outside"}},
                   {},
                   "업데이트 패키지에 폴더 밖을 가리키는 링크가 있어요: a/x -> ../../outside"},
        // "here" names the destination; "here/.." looks inside on paper but is its parent.
        BadArchive{"SymlinkClimbingThroughSymlink",
                   {{.path = "here", .kind = Kind::Symlink, .link = "."},
                    {.path = "x", .kind = Kind::Symlink, .link = "here/.."}},
                   {},
                   "업데이트 패키지에 폴더 밖을 가리키는 링크가 있어요: x -> here/.."},
        BadArchive{"HardlinkToSystemFile",
                   {{.path = "x", .kind = Kind::Hardlink, .link = "/etc/passwd"}},
                   {},
                   "업데이트 패키지에 폴더 밖을 가리키는 링크가 있어요: x -> /etc/passwd"},
        BadArchive{"HardlinkClimbingOut",
                   {{.path = "x", .kind = Kind::Hardlink, .link = "../outside/y"}},
                   {},
                   "업데이트 패키지에 폴더 밖을 가리키는 링크가 있어요: x -> ../outside/y"},
        BadArchive{"CharacterDevice",
                   {{.path = "x", .kind = Kind::CharDevice}},
                   {},
                   "업데이트 패키지에 허용되지 않는 종류의 파일이 있어요: x"},
        BadArchive{"Fifo",
                   {{.path = "x", .kind = Kind::Fifo}},
                   {},
                   "업데이트 패키지에 허용되지 않는 종류의 파일이 있어요: x"},
        BadArchive{"TooManyEntries", many_files(10000), {}, "업데이트 패키지의 파일이 너무 많아요"},
        BadArchive{"HugeSparseEntry",
                   {{.path = "x", .data = "tail", .sparse_size = FOUR_GIB}},
                   {},
                   "업데이트 패키지의 파일이 너무 커요: x"},
        BadArchive{"EntryOverLimit",
                   {{.path = "x", .data = std::string(1001, 'a')}},
                   SMALL_TOTAL,
                   "업데이트 패키지의 파일이 너무 커요: x"},
        BadArchive{"TotalOverLimit",
                   {{.path = "a", .data = std::string(600, 'a')},
                    {.path = "x", .data = std::string(600, 'b')}},
                   SMALL_TOTAL,
                   "업데이트 패키지를 풀면 너무 커요"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(UnpackFixture, HugeSparseEntryStaysSmallAndNeverReachesTheDisk) {
    write_archive(archive(), {{.path = "big", .data = "tail", .sparse_size = FOUR_GIB}});
    // The archive really declares 4 GiB: a reader that trusted it would write that much.
    EXPECT_LT(fs::file_size(archive()), 4096u);
    const auto result = unpack_package(archive(), destination());
    ASSERT_TRUE(result.is_error());
    EXPECT_NE(result.error().to_string().find("4294967296 bytes"), std::string::npos)
        << result.error().to_string();
    EXPECT_TRUE(fs::is_empty(destination()));
}

TEST_F(UnpackFixture, RefusesWhatIsNotAGzipTar) {
    write_archive(archive(), program_members("plain"), Compression::None);
    auto result = unpack_package(archive(), destination());
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "업데이트 패키지를 열 수 없어요: " + archive().string());
    EXPECT_TRUE(fs::is_empty(destination()));

    { std::ofstream(archive()) << "not an archive at all"; }
    result = unpack_package(archive(), destination());
    ASSERT_TRUE(result.is_error());
    EXPECT_TRUE(fs::is_empty(destination()));

    result = unpack_package(m_temp.path() / "missing.tar.gz", destination());
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message().rfind("업데이트 패키지를 열 수 없어요", 0), 0u);
}

TEST_F(UnpackFixture, GoodArchiveKeepsModesLinksAndStripsSetUid) {
    // No entry names the folders lib and share, so unpacking has to create parents by itself. The
    // symlink bin/libq holds a ".." that stays inside: from bin up to the destination, then into
    // lib. The hard link names its target from the archive's top, not from bin.
    write_archive(archive(),
                  {
                      {.path = "./", .kind = Kind::Folder, .mode = 0777},
                      {.path = "./bin", .kind = Kind::Folder, .mode = 0755},
                      {.path = "./bin/quillet", .data = "#!/bin/sh\necho hi\n", .mode = 0755},
                      {.path = "./bin/helper", .data = "helper", .mode = 04755},
                      {.path = "lib/libq.so.1", .data = "library", .mode = 02644},
                      {.path = "lib/libq.so", .kind = Kind::Symlink, .link = "libq.so.1"},
                      {.path = "bin/libq", .kind = Kind::Symlink, .link = "../lib/libq.so.1"},
                      {.path = "bin/quillet-again", .kind = Kind::Hardlink, .link = "bin/quillet"},
                      {.path = "share/empty"},
                  });
    const auto result = unpack_package(archive(), destination());
    ASSERT_FALSE(result.is_error()) << result.error().to_string();

    // The mask 07777 keeps the set-uid, set-gid and sticky bits beside the permissions; with 0777
    // a surviving 04000 would go unseen. The check is EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    const auto mode = [&](const char* path) {
        struct stat metadata {};
        EXPECT_EQ(::lstat((destination() / path).c_str(), &metadata), 0) << path;
        return metadata.st_mode & 07777;
    };
    EXPECT_EQ(mode("bin/quillet"), 0755u);
    EXPECT_EQ(mode("bin/helper"), 0755u);     // set-uid stripped, the rest kept
    EXPECT_EQ(mode("lib/libq.so.1"), 0644u);  // set-gid stripped
    EXPECT_EQ(mode("share/empty"), 0644u);
    // The "./" entry does not open up the destination.
    EXPECT_EQ(mode("."), 0700u);

    std::ifstream program(destination() / "bin/quillet");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program), {}), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(fs::read_symlink(destination() / "lib/libq.so"), "libq.so.1");
    EXPECT_EQ(fs::read_symlink(destination() / "bin/libq"), "../lib/libq.so.1");
    // equivalent compares device and inode, so a hard link passes and a copy with the same bytes
    // does not.
    EXPECT_TRUE(fs::equivalent(destination() / "bin/quillet-again", destination() / "bin/quillet"));
    expect_nothing_outside();
}

// Nothing acts on the caller's own working folder, also after a failure that leaves folder
// modes still to apply.
// A destination named through a link (a home under a linked folder) is unpacked into all the same.
TEST_F(UnpackFixture, UnpacksIntoADestinationNamedThroughALink) {
    // The link lives in a second temporary folder, because an extra name in m_temp would fail
    // expect_nothing_outside.
    const TempFolder elsewhere;
    const fs::path link = elsewhere.path() / "linked-destination";
    fs::create_directory_symlink(destination(), link);
    write_archive(archive(), program_members("through a link"));
    const auto result = unpack_package(archive(), link);
    ASSERT_FALSE(result.is_error()) << result.error().to_string();
    EXPECT_TRUE(fs::is_regular_file(destination() / "bin/quillet"));
    expect_nothing_outside();
}

TEST_F(UnpackFixture, KeepsTheCallersWorkingFolderAndItsContents) {
    const fs::path before = fs::current_path();
    // The caller's folder gets a bin of its own, named like the archive's folder entry. A write or
    // chmod relative to the working folder would hit it, and 0711 differs from the archive's 0755
    // so that such a change shows.
    const fs::path caller = m_temp.path() / "caller";
    fs::create_directories(caller / "bin");
    fs::permissions(caller / "bin", fs::perms(0711));
    fs::current_path(caller);

    write_archive(archive(), {{.path = "bin", .kind = Kind::Folder, .mode = 0755},
                              {.path = "bin/quillet", .data = "x", .mode = 0755},
                              {.path = "../x"}});
    EXPECT_TRUE(unpack_package(archive(), destination()).is_error());
    EXPECT_EQ(fs::current_path(), caller);
    EXPECT_EQ(fs::status(caller / "bin").permissions(), fs::perms(0711));
    EXPECT_TRUE(fs::is_empty(caller / "bin"));

    // A relative archive path is read from the caller's folder.
    write_archive(caller / "relative.tar.gz", program_members("relative"));
    const auto result = unpack_package("relative.tar.gz", destination() / "bin");
    EXPECT_FALSE(result.is_error()) << result.error().to_string();
    EXPECT_EQ(fs::current_path(), caller);
    EXPECT_TRUE(fs::exists(destination() / "bin/bin/quillet"));
    EXPECT_EQ(fs::status(caller / "bin").permissions(), fs::perms(0711));
    // The working folder belongs to the whole process, so later tests would inherit it. The checks
    // above are EXPECT, so a failed one still reaches this line.
    fs::current_path(before);
}

}  // namespace
}  // namespace quillet::testing
