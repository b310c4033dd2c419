/*
 * Exercises reading, writing and token clearing on real files under a temporary home folder. The
 * fixture points HOME there, so the primary path and the two legacy paths all fall inside it.
 * Readers use the first candidate that exists, the forgiving one falling back to defaults and the
 * strict one returning a typed error, while write_config goes to the primary path. Failures are
 * provoked with folders in place of files, a file size limit and folder permissions; these tests
 * then check that old contents survive or that no temporary file stays behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "settings/config_codec.h"
#include "settings/config_paths.h"
#include "settings/config_store.h"
#include "support/scoped_env.h"
#include "support/unprivileged.h"

namespace quillet::settings {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a missing file
// looks the same as an empty one here.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Creates missing parent folders, with modes that depend on the umask, and replaces old contents.
// The temporary stream closes at the end of the statement, so the file is complete on return.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. If stat
// fails, the test is marked as failed and the zeroed struct gives 0; an ASSERT could not be used
// in a function that returns a value.
unsigned mode_of(const fs::path& path) {
    struct stat metadata {};
    EXPECT_EQ(::stat(path.c_str(), &metadata), 0) << path;
    return metadata.st_mode & 07777;
}

// Directory iteration has no defined order, hence the sort. Hidden names are listed too, so a
// temporary file left beside config.json would show up in the comparisons.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The path helpers follow HOME only, so primary() keeps naming the path under HOME even while a
// test sets XDG_CONFIG_HOME. Members are destroyed in reverse order, so m_env goes before the
// folder that HOME points to.
class ConfigStore : public ::testing::Test {
  protected:
    void SetUp() override {
        m_env.set("HOME", m_home.path().string());
        // A value inherited from the session would win over HOME, and the tests would then read
        // and overwrite the user's real settings.
        m_env.unset("XDG_CONFIG_HOME");
    }
    fs::path base() const { return m_home.path() / ".config"; }
    fs::path primary() const { return base() / "quillet" / "config.json"; }
    fs::path quilltalk() const { return base() / "quilltalk" / "config.json"; }
    fs::path quillvox() const { return base() / "quillvox" / "config.json"; }

    testing::TempFolder m_home;
    testing::ScopedEnv m_env;
};

TEST_F(ConfigStore, CandidatesFollowTheConfigBase) {
    EXPECT_EQ(config_candidates(), (std::array<fs::path, 3>{primary(), quilltalk(), quillvox()}));
    EXPECT_EQ(primary_config_path(), primary());

    testing::TempFolder xdg;
    m_env.set("XDG_CONFIG_HOME", xdg.path().string());
    EXPECT_EQ(primary_config_path(), xdg.path() / "quillet" / "config.json");
    // A relative value is ignored and the path falls back to the one under HOME; otherwise it
    // would depend on the working directory.
    m_env.set("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(primary_config_path(), primary());
}

TEST_F(ConfigStore, NoFileAnywhere) {
    // With no candidate present the primary path is the answer, which is why the strict reader's
    // error below names that path.
    EXPECT_EQ(resolve_config_path(), primary());
    EXPECT_EQ(load_config_or_default(), default_config());
    auto strict = load_config_strict();
    ASSERT_TRUE(strict.is_error());
    EXPECT_EQ(strict.error(), ConfigError::not_found(primary().string()));
    EXPECT_EQ(strict.error().text(), "설정 파일을 찾을 수 없습니다: " + primary().string());
    EXPECT_FALSE(fs::exists(base()));  // reading never creates anything
}

// What load_config_strict must do with a file: return the record, report missing credentials, or
// report a parse error.
enum class Strict { Reads, MissingCredentials, Parse };

// One file text with the outcome for both readers. A MissingCredentials row still has an expect
// function, because the forgiving reader returns such a record as it is.
struct FileCase {
    const char* name;
    std::string text;
    Strict strict;
    // Applied to the default record to get what the readers return; empty when the file is
    // invalid (the forgiving reader then gives the defaults).
    std::function<void(Config&)> expect;
};

TEST_F(ConfigStore, ReadersOverATableOfFiles) {
    using enum Strict;
    // Rows whose address is blank or retired set only the token: the store replaces such an
    // address with the default, which a new Config already holds. A token of nothing but white
    // space, U+3000 included, counts as missing, yet it stays in the record untrimmed.
    const std::vector<FileCase> cases = {
        {"empty object", "{}", MissingCredentials, [](Config&) {}},
        {"token and address", R"({"auth_token":"tok","server_url":" https://stt.example "})", Reads,
         [](Config& c) {
             c.auth_token = "tok";
             // The address loses its outer spaces on loading, unlike the token, which a later row
             // keeps as " t ".
             c.server_url = "https://stt.example";
         }},
        {"address of two spaces", R"({"auth_token":"t","server_url":"  "})", Reads,
         [](Config& c) { c.auth_token = "t"; }},
        {"retired host", R"({"auth_token":"t","server_url":"https://quillet-stt.hostpad.net"})",
         Reads, [](Config& c) { c.auth_token = "t"; }},
        {"retired domain suffix",
         R"({"auth_token":"t","server_url":"https://eu-1.appfleet.cloud/"})", Reads,
         [](Config& c) { c.auth_token = "t"; }},
        {"spaces-only token", R"({"auth_token":"   "})", MissingCredentials,
         [](Config& c) { c.auth_token = "   "; }},
        {"ideographic-space token", "{\"auth_token\":\"\u3000\"}", MissingCredentials,
         [](Config& c) { c.auth_token = "\u3000"; }},
        {"token kept untrimmed", R"({"auth_token":" t "})", Reads,
         [](Config& c) { c.auth_token = " t "; }},
        {"empty llm object", R"({"auth_token":"t","llm":{}})", Reads,
         [](Config& c) {
             c.auth_token = "t";
             c.llm = LlmConfig{};
         }},
        {"positional form", R"(["", "t", ["용어"]])", Reads,
         [](Config& c) {
             c.auth_token = "t";
             c.terms = {"용어"};
         }},
        {"opacity 300", R"({"auth_token":"t","indicator_opacity":300})", Parse, {}},
        {"show_indicator as text", R"({"auth_token":"t","show_indicator":"false"})", Parse, {}},
        {"duplicate key", R"({"auth_token":"t","auth_token":"u"})", Parse, {}},
        {"nested duplicate",
         R"({"auth_token":"t","llm":{"enabled":true,"enabled":true}})",
         Parse,
         {}},
        {"trailing garbage", R"({"auth_token":"t"},)", Parse, {}},
        {"positional, too many",
         R"(["","t",[],"h",[],false,"ko","g",[],null,true,30,true])",
         Parse,
         {}},
        {"context entry without key",
         R"({"auth_token":"t","context_general":[{"value":"v"}]})",
         Parse,
         {}},
        {"empty file", "", Parse, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(primary(), c.text);
        // For an invalid row this stays at the defaults. The forgiving reader must then drop the
        // whole file: {"auth_token":"t","indicator_opacity":300} does not even keep its token.
        Config expected;
        if (c.expect)
            c.expect(expected);
        EXPECT_EQ(load_config_or_default(), expected);

        auto strict = load_config_strict();
        switch (c.strict) {
            case Reads:
                ASSERT_TRUE(strict.has_value()) << strict.error().text();
                EXPECT_EQ(strict.value(), expected);
                break;
            case MissingCredentials:
                ASSERT_TRUE(strict.is_error());
                EXPECT_EQ(strict.error(), ConfigError::missing_credentials());
                break;
            case Parse:
                ASSERT_TRUE(strict.is_error());
                EXPECT_EQ(strict.error().kind(), ConfigError::Kind::Parse) << strict.error().text();
                break;
        }
        // Reading never rewrites or repairs the file.
        EXPECT_EQ(read_text(primary()), c.text);
    }
}

TEST_F(ConfigStore, UnreadableFileIsIoForTheStrictReader) {
    // The path exists, so it is chosen and then fails on reading. That makes the error Io with the
    // system's reason, not a missing file.
    fs::create_directories(primary());  // a folder where the file should be
    EXPECT_EQ(load_config_or_default(), default_config());
    auto strict = load_config_strict();
    ASSERT_TRUE(strict.is_error());
    EXPECT_EQ(strict.error().kind(), ConfigError::Kind::Io);
    EXPECT_EQ(strict.error().text(), "IO 오류: read " + primary().string() + ": Is a directory");
}

TEST_F(ConfigStore, LegacyFileIsReadUntilTheFirstSave) {
    const std::string legacy_text = R"({"auth_token":"old","terms":["레거시"]})";
    write_text(quillvox(), legacy_text);
    EXPECT_EQ(resolve_config_path(), quillvox());
    Config config = load_config_or_default();
    EXPECT_EQ(config.terms, std::vector<std::string>{"레거시"});

    // The newer legacy folder wins over the older one.
    write_text(quilltalk(), R"({"auth_token":"newer"})");
    EXPECT_EQ(load_config_strict().value().auth_token, "newer");
    fs::remove_all(quilltalk().parent_path());

    config.purpose = "business";
    // The record came from a legacy file, but it is saved to the primary path, which takes
    // precedence from then on. The legacy file must keep its bytes.
    ASSERT_TRUE(write_config(config).has_value());
    EXPECT_EQ(resolve_config_path(), primary());
    EXPECT_EQ(load_config_or_default(), config);
    EXPECT_EQ(read_text(quillvox()), legacy_text);
}

TEST_F(ConfigStore, WriteGivesTheExactFileAndDropsUnknownKeys) {
    // system_prompt is a member of llm, so at the top level it is an unknown key. The record has
    // no place for it, and it disappears with the next write.
    write_text(primary(),
               R"({"system_prompt":"stray","auth_token":"t","server_url":"  ","llm":null})");
    // Loading turns the blank address into the default one, and the write then puts that into the
    // file.
    Config config = load_config_or_default();
    config.terms = {"한국어"};
    config.context_general = {{"domain", "탭\t\"인용\""}};
    ASSERT_TRUE(write_config(config).has_value());
    EXPECT_EQ(read_text(primary()), R"({
  "server_url": "https://api.quillet.app",
  "auth_token": "t",
  "terms": [
    "한국어"
  ],
  "hotkey": "CmdOrCtrl+Shift+Space",
  "language_hints": [
    "ko",
    "en"
  ],
  "language_hints_strict": false,
  "language": "ko",
  "purpose": "general",
  "context_general": [
    {
      "key": "domain",
      "value": "탭\t\"인용\""
    }
  ],
  "llm": null,
  "show_indicator": true,
  "indicator_opacity": 30
})");
}

TEST_F(ConfigStore, WriteIsOwnerOnlyWhateverTheUmask) {
    // With an umask of 0 no permission bits are taken away at creation, so the 0700 and 0600 below
    // must come from the store itself.
    const mode_t old_umask = ::umask(0);
    fs::create_directories(base());
    fs::permissions(base(), fs::perms(0755));
    ASSERT_TRUE(write_config(default_config()).has_value());
    ::umask(old_umask);

    EXPECT_EQ(mode_of(base()), 0755u);  // not ours to change
    EXPECT_EQ(mode_of(primary().parent_path()), 0700u);
    EXPECT_EQ(mode_of(primary()), 0600u);
    EXPECT_EQ(names_in(primary().parent_path()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigStore, MissingFoldersAreCreatedOwnerOnlyAndAnOpenFolderIsTightened) {
    // The base folder does not exist yet, so the store creates it and gives it 0700. In the test
    // before, an existing base kept its 0755.
    ASSERT_TRUE(write_config(default_config()).has_value());
    EXPECT_EQ(mode_of(base()), 0700u);
    EXPECT_EQ(mode_of(primary().parent_path()), 0700u);

    // The store's own folder is treated differently from the base: even when it already exists, a
    // write brings it back to 0700.
    fs::permissions(primary().parent_path(), fs::perms(0755));
    fs::permissions(primary(), fs::perms(0644));
    ASSERT_TRUE(write_config(default_config()).has_value());
    EXPECT_EQ(mode_of(primary().parent_path()), 0700u);
    EXPECT_EQ(mode_of(primary()), 0600u);
}

TEST_F(ConfigStore, RegularFileWhereTheFolderMustBe) {
    // mkdir reports that the name exists, but it is no folder. The write has to stop there and
    // leave the file alone.
    write_text(base() / "quillet", "not a folder");
    auto written = write_config(default_config());
    ASSERT_TRUE(written.is_error());
    EXPECT_EQ(written.error().kind(), ConfigError::Kind::Io);
    EXPECT_EQ(written.error().text(),
              "IO 오류: mkdir " + (base() / "quillet").string() + ": File exists");
    EXPECT_EQ(read_text(base() / "quillet"), "not a folder");
}

TEST_F(ConfigStore, FolderWhereTheFileMustBeLeavesNoTemporaryFile) {
    // The obstacle is met only at the rename, when the new contents have already been written. The
    // failure path therefore has to clean up, and the folder with its content must remain.
    fs::create_directories(primary() / "inside");
    auto written = write_config(default_config());
    ASSERT_TRUE(written.is_error());
    EXPECT_EQ(written.error().text(), "IO 오류: rename " + primary().string() + ": Is a directory");
    EXPECT_EQ(names_in(primary().parent_path()), std::vector<std::string>{"config.json"});
    EXPECT_TRUE(fs::is_directory(primary() / "inside"));
}

// Makes the next large write fail with EFBIG, even for root.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Going over the limit normally raises SIGXFSZ, which ends the process. With the signal
        // ignored, the write call returns EFBIG instead.
        m_old_handler = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old_limit);
        rlimit limit = m_old_limit;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first and the handler second, so the signal stays ignored for as long as
    // the low limit applies.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old_limit);
        ::signal(SIGXFSZ, m_old_handler);
    }

  private:
    rlimit m_old_limit{};
    sighandler_t m_old_handler;
};

TEST_F(ConfigStore, FailedWriteKeepsTheOldFile) {
    Config old_config;
    old_config.auth_token = "keep-me";
    ASSERT_TRUE(write_config(old_config).has_value());
    const std::string old_text = read_text(primary());

    Config big;
    // 200 entries of 49 characters make 9800 bytes before any quotes or indentation, well over the
    // 1024 allowed below.
    big.terms.assign(200, "a long vocabulary entry that makes the file large");
    ConfigErrorOr<void> written;
    {
        // The limit holds for the whole process, so the block covers just the write. The result is
        // declared outside it and examined once the old limit is back.
        FileSizeLimit limit(1024);
        written = write_config(big);
    }
    ASSERT_TRUE(written.is_error());
    EXPECT_EQ(written.error().kind(), ConfigError::Kind::Io);
    // The new contents are written before they have a name: the error names the file they were for.
    EXPECT_EQ(written.error().detail(), "write " + primary().string() + ": File too large") << written.error().text();
    EXPECT_NE(written.error().detail().find("File too large"), std::string::npos);
    EXPECT_EQ(read_text(primary()), old_text);
    EXPECT_EQ(names_in(primary().parent_path()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigStore, UnwritableFolderKeepsTheOldFile) {
    ASSERT_TRUE(write_config(default_config()).has_value());
    const std::string old_text = read_text(primary());
    // Root writes into read-only folders, so the attempt runs as an ordinary user.
    const bool kept = testing::run_unprivileged(m_home.path(), [&] {
        // Creating a new file needs write permission on the folder, which 0500 takes away. The
        // store has to report this and not widen the folder to get its way.
        fs::permissions(primary().parent_path(), fs::perms(0500));
        auto written = write_config(Config{.auth_token = "new"});
        // The folder is opened again before the checks, whatever the write returned, so the mode
        // does not outlast the attempt.
        fs::permissions(primary().parent_path(), fs::perms(0700));
        return written.is_error() && written.error().kind() == ConfigError::Kind::Io &&
               written.error().text().find("Permission denied") != std::string::npos &&
               read_text(primary()) == old_text;
    });
    EXPECT_TRUE(kept);
    EXPECT_EQ(read_text(primary()), old_text);
}

TEST_F(ConfigStore, InvalidUtf8IsAParseErrorAndWritesNothing) {
    Config config;
    // The record is encoded before a file appears at the primary path, so the failure is of kind
    // Parse even though it comes from a write.
    config.hotkey = "Ctrl+\xFF";
    auto written = write_config(config);
    ASSERT_TRUE(written.is_error());
    EXPECT_EQ(written.error().kind(), ConfigError::Kind::Parse);
    EXPECT_FALSE(fs::exists(primary()));
}

TEST_F(ConfigStore, ConcurrentWritesNeverLeaveAPartialFile) {
    Config a;
    a.terms.assign(300, "가나다라마바사");
    Config b;
    b.auth_token = "b";
    // The file must exist before the reader starts. A missing file would load as the defaults and
    // be counted as a bad read.
    ASSERT_TRUE(write_config(a).has_value());
    std::atomic<bool> done = false;
    std::atomic<int> bad_reads = 0;
    std::thread reader([&] {
        while (!done) {
            const Config seen = load_config_or_default();
            // A half-written file would not parse and would load as the defaults. Those equal
            // neither record, since a has 300 terms and b has a token, so the comparison catches
            // it.
            if (seen != a && seen != b)
                ++bad_reads;
        }
    });
    std::vector<std::thread> writers;
    // The lambda copies the pointer, because the loop variable changes while the threads run. Each
    // of the two writers replaces the file 20 times.
    for (const Config* config : {&a, &b})
        writers.emplace_back([config] {
            for (int i = 0; i < 20; ++i)
                EXPECT_TRUE(write_config(*config).has_value());
        });
    for (auto& writer : writers)
        writer.join();
    // Set only after both writers have joined, so the reader is not stopped while writes are still
    // going on. bad_reads is examined after the reader has ended.
    done = true;
    reader.join();
    EXPECT_EQ(bad_reads, 0);
    EXPECT_EQ(names_in(primary().parent_path()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigStore, ClearStoredTokenEmptiesEveryCandidate) {
    Config primary_config;
    primary_config.auth_token = "p";
    primary_config.purpose = "medical";
    ASSERT_TRUE(write_config(primary_config).has_value());
    // Legacy files keep their own keys as they were (no address normalisation), lose unknown
    // keys and come back in the written format.
    write_text(quilltalk(), R"({"auth_token":"t","server_url":"  ","unknown":1,"terms":["x"]})");
    // The compact form on one line differs from the written format, so even a rewrite with equal
    // values would be noticed.
    const std::string clean_legacy = R"({"auth_token":"","language":"en"})";
    write_text(quillvox(), clean_legacy);

    ASSERT_TRUE(clear_stored_token().has_value());

    // Only the token may change in the primary file; the purpose set above has to survive.
    primary_config.auth_token.clear();
    EXPECT_EQ(load_config_or_default(), primary_config);
    Config talk;
    // The expected legacy text keeps the blank address as it was, where a normal load and save
    // would have put the default in.
    talk.server_url = "  ";
    talk.terms = {"x"};
    EXPECT_EQ(read_text(quilltalk()), encode_config(talk).value());
    EXPECT_EQ(mode_of(quilltalk()), 0600u);
    EXPECT_EQ(read_text(quillvox()), clean_legacy);  // no token: not rewritten
    for (const auto& candidate : config_candidates())
        EXPECT_EQ(parse_config_text(read_text(candidate)).value().auth_token, "");
}

TEST_F(ConfigStore, ClearStoredTokenWithOnlyALegacyFile) {
    write_text(
        quillvox(),
        R"({"auth_token":"legacy","server_url":" https://quillet-stt.hostpad.net ","purpose":"business"})");
    ASSERT_TRUE(clear_stored_token().has_value());

    // The primary file is created from the legacy record: the purpose carries over, while the
    // retired address, once trimmed, gives way to the default that a new Config holds.
    Config expected;
    expected.purpose = "business";
    EXPECT_EQ(resolve_config_path(), primary());
    EXPECT_EQ(read_text(primary()), encode_config(expected).value());

    Config legacy = expected;
    // The legacy file itself loses only its token. Its address keeps the retired host and the
    // outer spaces.
    legacy.server_url = " https://quillet-stt.hostpad.net ";
    EXPECT_EQ(read_text(quillvox()), encode_config(legacy).value());
}

TEST_F(ConfigStore, ClearStoredTokenWithNoFileWritesTheDefaults) {
    // Nothing is stored that could be cleared, yet the call succeeds and leaves a primary file
    // with the defaults.
    ASSERT_TRUE(clear_stored_token().has_value());
    EXPECT_EQ(read_text(primary()), encode_config(default_config()).value());
}

TEST_F(ConfigStore, ClearStoredTokenReportsAFailedPrimaryWrite) {
    // Blocks the primary folder, so that write fails. The error is returned and the legacy file
    // keeps its bytes, token included, so a failed call has not changed it.
    write_text(base() / "quillet", "not a folder");
    const std::string legacy_text = R"({"auth_token":"legacy"})";
    write_text(quilltalk(), legacy_text);
    auto cleared = clear_stored_token();
    ASSERT_TRUE(cleared.is_error());
    EXPECT_EQ(cleared.error().kind(), ConfigError::Kind::Io);
    EXPECT_EQ(read_text(quilltalk()), legacy_text);
}

TEST_F(ConfigStore, ClearStoredTokenIgnoresBrokenLegacyFiles) {
    // The duplicate key makes the text impossible to decode. Such a legacy file is left byte for
    // byte as it is, and neither it nor the unreadable folder makes the call fail.
    const std::string broken = R"({"auth_token":"t","auth_token":"u"})";
    write_text(quilltalk(), broken);
    fs::create_directories(quillvox());  // unreadable: a folder
    ASSERT_TRUE(clear_stored_token().has_value());
    EXPECT_EQ(read_text(quilltalk()), broken);
    EXPECT_EQ(load_config_or_default(), default_config());
}

}  // namespace
}  // namespace quillet::settings
