// Installing updates for real: manifests and packages from an HTTPS peer with a test CA,
// packages signed at test time with minisign, a real install folder replaced and left alone.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_identity.h"
#include "services/service_fixture.h"
#include "services/update/install_folder_updater.h"
#include "services/update/package_managed.h"
#include "services/update/update_install.h"
#include "services/update/update_task.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;
namespace update = services::update;

// A file that cannot be opened reads as an empty string, without an error. In layout() a version
// folder lacking bin/quillet therefore shows up with empty text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string base64(const std::string& bytes) {
    // The encoded length counts the closing NUL: 3 bytes give 4 characters plus 1, so out starts 5
    // long. The resize below cuts that NUL, which would otherwise travel inside the configuration
    // and the manifest.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// Wraps a word in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'. The JSON handed to the package script needs
// this, being full of characters the shell would act on.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A minisign key pair made with the minisign tool, without a password.
struct SigningKey {
    fs::path public_file;
    fs::path secret_file;

    static SigningKey make(const fs::path& folder, const std::string& name) {
        SigningKey key{folder / (name + ".pub"), folder / (name + ".key")};
        run("minisign -G -W -f -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file) +
            " >/dev/null");
        return key;
    }
    // What the updater configuration holds: the public-key file as Base64.
    [[nodiscard]] std::string configured() const { return base64(read_file(public_file)); }
    [[nodiscard]] std::string sign(const fs::path& file) const {
        const fs::path signature = file.string() + ".minisig";
        // The same file gets signed more than once, in the refusal test by both keys. Removing the
        // old signature first means the text returned below cannot be a leftover from an earlier
        // run of minisign.
        fs::remove(signature);
        run("minisign -S -s " + quoted(secret_file) + " -m " + quoted(file) + " -x " +
            quoted(signature) + " -t 'quillet update' >/dev/null");
        return read_file(signature);
    }
};

// The install folder: name → link target or the text of bin/quillet, to compare before and after.
using Layout = std::map<std::string, std::string>;

// The peer answers from a script: a test queues replies in the order the updater asks for them,
// manifest first and package second. It then runs a command and compares the install folder, the
// published states and the requests the peer received.
class UpdateInstallTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // Function statics are made once per process, so minisign generates the key pairs for the
        // first test only. The folder comes before the keys because they are written into it, and
        // it lives until exit because later tests still sign with the secret files.
        static TempFolder key_folder;
        static const SigningKey trusted = SigningKey::make(key_folder.path(), "trusted");
        static const SigningKey stranger = SigningKey::make(key_folder.path(), "stranger");
        m_trusted = &trusted;
        m_stranger = &stranger;

        m_peer = make_peer(Transport::Tls);
        // Pointing TMPDIR at a folder of the test's own makes a download left behind visible. The
        // other two variables feed prepare_updater_from_environment; the placeholders in the
        // endpoint end up as /linux-x86_64/latest.json in the request.
        m_env.set("TMPDIR", m_temporary.path().string());
        m_env.set("QUILLET_UPDATE_PUBKEY", trusted.configured());
        m_env.set("QUILLET_UPDATE_ENDPOINT",
                  m_peer->base_url() + "/{{target}}-{{arch}}/latest.json");

        // Two older versions, the running one current.
        for (const char* version : {"0.9.13", "0.9.14", VERSION})
            write_file(root() / version / "bin" / "quillet", std::string("program ") + version);
        fs::create_directory_symlink(VERSION, root() / "current");
        m_updater = std::make_unique<services::update::InstallFolderUpdater>(
            root() / VERSION / "bin" / "quillet", std::vector<std::string>{});
        m_context.updater = m_updater.get();
    }

    // The assertion below ties this to the application's real version. When that changes, the
    // literal versions in the tests must move too: 0.9.16 has to stay newer, 0.9.13 and 0.9.14
    // older.
    static constexpr const char* VERSION = "0.9.15";
    static_assert(identity::VERSION == std::string_view(VERSION));

    [[nodiscard]] fs::path root() const { return m_install.path(); }

    [[nodiscard]] Layout layout() const {
        Layout found;
        for (const auto& entry : fs::directory_iterator(root())) {
            const std::string name = entry.path().filename().string();
            // Links are tested first: current leads to a folder, and without this branch it would
            // be read through and show its target's program text, hiding where it points.
            if (entry.is_symlink())
                found[name] = "-> " + fs::read_symlink(entry.path()).string();
            else
                found[name] = read_file(entry.path() / "bin" / "quillet");
        }
        return found;
    }

    // A package made of `entries` (see make_package.py), written under the work folder.
    fs::path package(const std::string& name, const json::Json& entries) {
        const fs::path file = m_work.path() / name;
        run(std::string("python3 ") + QUILLET_MAKE_PACKAGE + " " + quoted(file) + " " +
            quoted(entries.dump()));
        return file;
    }
    // Random data hardly shrinks under gzip, so random_bytes roughly sets the download size; tests
    // use it to get several progress steps or to exceed a byte limit. The program text names
    // 0.9.16, which is how layout() tells the new version from the old ones.
    fs::path good_package(std::size_t random_bytes = 0) {
        return package("good.tar.gz",
                       json::Json::array(
                           {{{"name", "bin/quillet"}, {"data", "program 0.9.16"}, {"mode", 0755}},
                            {{"name", "share/readme"}, {"data", "new"}},
                            {{"name", "share/data"}, {"random_bytes", random_bytes}}}));
    }

    [[nodiscard]] std::string package_url() const {
        return m_peer->base_url() + "/quillet-0.9.16.tar.gz";
    }

    // The signature goes in as given, so callers pass the minisign text already in Base64. Only a
    // linux-x86_64 entry is written.
    static std::string manifest(const std::string& version, const std::string& url,
                                const std::string& signature,
                                const std::string& notes = "- 더 빨라졌어요") {
        json::Json platforms = {{"linux-x86_64", {{"url", url}, {"signature", signature}}}};
        return json::Json{{"version", version},
                          {"notes", notes},
                          {"pub_date", "2026-12-15T00:00:00Z"},
                          {"platforms", platforms}}
            .dump();
    }
    void serve_manifest(const std::string& text) {
        m_peer->script(LocalHttpPeer::reply(200, "OK", text));
    }
    void serve_package(const fs::path& file) {
        m_peer->script(LocalHttpPeer::reply(200, "OK", read_file(file), "application/gzip"));
    }
    // A manifest for 0.9.16 pointing at `file` signed with `signature`, and the package itself.
    void serve_release(const fs::path& file, const std::string& signature) {
        serve_manifest(manifest("0.9.16", package_url(), base64(signature)));
        serve_package(file);
    }

    [[nodiscard]] std::vector<json::OrderedJson> published() const {
        std::vector<json::OrderedJson> states;
        for (const auto& emitted : m_shell.emitted()) {
            if (emitted.event == "update_state")
                states.push_back(emitted.payload);
        }
        return states;
    }

    [[nodiscard]] bool temporary_folder_is_empty() const {
        return fs::is_empty(m_temporary.path());
    }

    const SigningKey* m_trusted = nullptr;
    const SigningKey* m_stranger = nullptr;
    std::unique_ptr<LocalHttpPeer> m_peer;
    // Three separate folders, because the checks on them are exact: the first must be empty after
    // an install, layout() reads every entry of the second, and the packages and signatures made
    // by the tests go into the third.
    TempFolder m_temporary;
    TempFolder m_install;
    TempFolder m_work;
    std::unique_ptr<services::update::InstallFolderUpdater> m_updater;
};

TEST_F(UpdateInstallTest, InstallsASignedPackageWithProgressAndKeepsOneVersionBack) {
    const fs::path file = good_package(300000);
    serve_release(file, m_trusted->sign(file));

    const auto result = call("update_install");
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_TRUE(result.value().is_null());

    // Of the three versions laid out by SetUp only the one that was running stays to go back to;
    // 0.9.13 and 0.9.14 are gone, and current points at the new folder.
    const Layout expected{
        {"current", "-> 0.9.16"}, {"0.9.15", "program 0.9.15"}, {"0.9.16", "program 0.9.16"}};
    EXPECT_EQ(layout(), expected);
    EXPECT_TRUE(fs::exists(root() / "0.9.16" / "share" / "readme"));
    EXPECT_TRUE(temporary_folder_is_empty());

    const auto states = published();
    ASSERT_GE(states.size(), 3u) << "0, some progress, ready";
    EXPECT_EQ(states.front(), json::OrderedJson::parse(R"({"state":"downloading","percent":0})"));
    EXPECT_EQ(states.back(), json::OrderedJson::parse(R"({"state":"ready","percent":100})"));
    // The last state is left out because ready may repeat a 100: with 0, 40, 100, ready the loop
    // compares 0 < 40 and 40 < 100 and stops. Writing the bound as i + 1 avoids subtracting from
    // an unsigned size.
    for (std::size_t i = 1; i + 1 < states.size(); ++i)
        EXPECT_LT(states[i - 1]["percent"].get<int>(), states[i]["percent"].get<int>())
            << "only changes";
    EXPECT_EQ(call("get_update_state").value(), states.back());

    const auto requests = m_peer->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("GET /linux-x86_64/latest.json HTTP/1.1")) << requests[0];
    EXPECT_TRUE(requests[1].starts_with("GET /quillet-0.9.16.tar.gz HTTP/1.1")) << requests[1];

    // Announced again before the restart: installing once more only says it is ready.
    serve_manifest(manifest("0.9.16", package_url(), base64(m_trusted->sign(file))));
    ASSERT_TRUE(call("update_install").has_value());
    EXPECT_EQ(m_peer->requests().size(), 3u) << "no second download";
    EXPECT_EQ(published().back(), json::OrderedJson::parse(R"({"state":"ready","percent":100})"));
    EXPECT_EQ(layout(), expected);
}

TEST_F(UpdateInstallTest, RefusesEveryBadManifestPackageOrSignatureAndChangesNothing) {
    const fs::path good = good_package();
    const std::string good_signature = m_trusted->sign(good);
    std::string edited_comment = good_signature;
    // The new text has the same 14 characters in length, so the signature file keeps its shape and
    // only the signature over the trusted comment can object.
    edited_comment.replace(edited_comment.find("quillet update"), 14, "quillet UPDATE");

    struct Case {
        std::string name;
        std::function<void()> serve;
        std::string error;  // a part of the error text
    };
    // The cases roughly follow the installer's path: reading the manifest, downloading, verifying,
    // unpacking. Those that stop before the download queue a single reply; a surplus package reply
    // would be left for the next case, which expects its own manifest first.
    const std::vector<Case> cases = {
        {"manifest not JSON", [&] { serve_manifest("<html>nope</html>"); },
         "업데이트 정보가 JSON이 아니에요"},
        {"manifest without version", [&] { serve_manifest(R"({"notes":"x"})"); },
         "\"version\"이 없어요"},
        {"garbage version",
         [&] { serve_manifest(manifest("latest", package_url(), base64(good_signature))); },
         "버전 형식이 잘못됐어요: \"latest\""},
        {"no entry for this system",
         [&] {
             serve_manifest(
                 R"({"version":"0.9.16","platforms":{"darwin-aarch64":{"url":"https://x/p","signature":"s"}}})");
         },
         "이 시스템(linux-x86_64)용 업데이트 패키지가 없어요"},
        {"plain-HTTP package",
         [&] {
             serve_manifest(
                 manifest("0.9.16", "http://127.0.0.1:9/p.tar.gz", base64(good_signature)));
         },
         "HTTPS 주소만 쓸 수 있어요"},
        {"manifest refused",
         [&] { m_peer->script(LocalHttpPeer::reply(500, "Internal Server Error", "")); },
         "업데이트 정보 요청 오류 500 Internal Server Error"},
        {"download 404",
         [&] {
             serve_manifest(manifest("0.9.16", package_url(), base64(good_signature)));
             m_peer->script(LocalHttpPeer::reply(404, "Not Found", "no such package"));
         },
         "다운로드 오류 404 Not Found"},
        {"download cut short",
         [&] {
             serve_manifest(manifest("0.9.16", package_url(), base64(good_signature)));
             const std::string bytes = read_file(good);
             // Announces the full size but sends half of the bytes and closes, so the transfer
             // falls short of Content-Length although the status is 200.
             m_peer->script(LocalHttpPeer::raw(
                 "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                 "\r\nConnection: close\r\n\r\n" + bytes.substr(0, bytes.size() / 2)));
         },
         "다운로드 실패"},
        {"signature absent", [&] { serve_release(good, ""); }, "업데이트 서명을 읽을 수 없어요"},
        {"signature of another key", [&] { serve_release(good, m_stranger->sign(good)); },
         "다른 키로 서명된 패키지예요"},
        {"signature over other bytes",
         [&] {
             // The right key signs a different package, so the key matches and only the comparison
             // with the downloaded bytes can refuse.
             const fs::path other = package(
                 "other.tar.gz", json::Json::array({{{"name", "bin/quillet"}, {"data", "x"}}}));
             serve_release(good, m_trusted->sign(other));
         },
         "서명이 패키지와 맞지 않아요"},
        {"trusted comment edited", [&] { serve_release(good, edited_comment); },
         "서명의 신뢰 주석이 바뀌었어요"},
        {"signed package leaving its folder",
         [&] {
             // Signed with the trusted key, so the signature check passes and the refusal has to
             // come from unpacking.
             const fs::path evil = package(
                 "evil.tar.gz",
                 json::Json::array({{{"name", "bin/quillet"}, {"data", "x"}, {"mode", 0755}},
                                    {{"name", "../escaped"}, {"data", "x"}}}));
             serve_release(evil, m_trusted->sign(evil));
         },
         ""},
        {"signed package without the program",
         [&] {
             const fs::path empty = package(
                 "empty.tar.gz", json::Json::array({{{"name", "share/readme"}, {"data", "x"}}}));
             serve_release(empty, m_trusted->sign(empty));
         },
         ""},
        {"signed file that is not a package",
         [&] {
             const fs::path text = m_work.path() / "text.tar.gz";
             write_file(text, "just text");
             serve_release(text, m_trusted->sign(text));
         },
         ""},
    };

    // The cases share one install folder, so a single snapshot serves them all, and a case that
    // changed something would fail the later ones too.
    const Layout before = layout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        const auto result = call("update_install");
        ASSERT_TRUE(result.is_error());
        EXPECT_NE(result.error().message().find(c.error), std::string::npos)
            << result.error().message();
        EXPECT_NE(app_log().find("업데이트 설치 실패: " + result.error().message()),
                  std::string::npos);
        EXPECT_EQ(layout(), before);
        // An extra entry inside the install folder would already change layout(), so this looks
        // one level higher, where "../escaped" lands when counted from the install folder itself.
        EXPECT_FALSE(fs::exists(root().parent_path() / "escaped"));
        EXPECT_TRUE(temporary_folder_is_empty());
    }
}

TEST_F(UpdateInstallTest, NothingNewerMeansNothingToDo) {
    // Semantic versioning decides these: build metadata after "+" is ignored, so 0.9.15+rebuild
    // equals the running version, and the pre-release 0.9.15-rc.1 comes before 0.9.15.
    for (const char* version : {"0.9.15", "0.9.15+rebuild", "0.9.14", "0.9.15-rc.1"}) {
        serve_manifest(manifest(version, package_url(), "unused"));
        const auto result = call("update_install");
        ASSERT_TRUE(result.has_value()) << version << ": " << result.error().to_string();
        EXPECT_TRUE(result.value().is_null());
    }
    // A 204 has no body to parse and counts as "no update", not as a broken manifest. With the
    // four manifests above it makes the 5 requests expected below.
    m_peer->script(LocalHttpPeer::reply(204, "No Content", ""));
    EXPECT_TRUE(call("update_install").has_value());
    EXPECT_TRUE(published().empty());
    EXPECT_EQ(m_peer->requests().size(), 5u) << "no package was asked for";
}

TEST_F(UpdateInstallTest, ACopyOutsideAnInstallRefusesBeforeDownloading) {
    // This program path does not end in a version folder's bin/quillet, as SetUp's does. Nothing
    // is created there, so the refusal has to work from a path that does not exist.
    services::update::InstallFolderUpdater build_tree(m_work.path() / "build" / "src" / "quillet",
                                                      {});
    m_context.updater = &build_tree;
    serve_manifest(manifest("0.9.16", package_url(), "unused"));
    const auto result = call("update_install");
    ASSERT_TRUE(result.is_error());
    EXPECT_NE(result.error().message().find("설치 폴더에서 실행되지 않아"), std::string::npos)
        << result.error().message();
    EXPECT_EQ(m_peer->requests().size(), 1u);
    EXPECT_TRUE(published().empty());
}

TEST_F(UpdateInstallTest, TwoQuickInstallsDownloadOnce) {
    const fs::path file = good_package();
    serve_release(file, m_trusted->sign(file));
    std::vector<std::shared_ptr<std::promise<ErrorOr<json::OrderedJson>>>> answers;
    // Both commands are sent before either answer is awaited, so the second can arrive while the
    // first is still running. Only one release is queued, enough for one install.
    for (int i = 0; i < 2; ++i) {
        // A promise can only be moved. Holding it through a shared pointer makes the callback
        // copyable and keeps the promise alive until the reply is set.
        answers.push_back(std::make_shared<std::promise<ErrorOr<json::OrderedJson>>>());
        m_dispatcher.dispatch({"overlay", "update_install", json::Json::object()},
                              [answer = answers.back()](ErrorOr<json::OrderedJson> reply) {
                                  answer->set_value(std::move(reply));
                              });
    }
    for (auto& answer : answers) {
        auto result = answer->get_future().get();
        ASSERT_TRUE(result.has_value()) << result.error().to_string();
        EXPECT_TRUE(result.value().is_null());
    }
    EXPECT_EQ(m_peer->requests().size(), 2u) << "one manifest, one package";
    const auto states = published();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), json::OrderedJson::parse(R"({"state":"downloading","percent":0})"));
    // A download opens with a 0 percent state, so a count of one means the second command did not
    // start its own.
    EXPECT_EQ(std::count(states.begin(), states.end(), states.front()), 1);
    EXPECT_EQ(fs::read_symlink(root() / "current"), "0.9.16");
}

TEST_F(UpdateInstallTest, RestartAnnouncesItselfAndEndsTheApplicationForTheRelaunch) {
    ASSERT_FALSE(m_updater->relaunch_requested());
    const auto result = call("update_restart");
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(published(), std::vector{json::OrderedJson::parse(R"({"state":"restarting"})")});
    // A restart has two halves, both checked here: the updater remembers that a relaunch is
    // wanted, and the shell is told to quit with 0.
    EXPECT_TRUE(m_updater->relaunch_requested());
    const auto calls = m_shell.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "quit 0"), calls.end());
}

// Calls install_update without going through the command, so that a test can pass its own limits.
// States arrive through the callback and are read from m_states.
class DownloadLimitsTest : public UpdateInstallTest {
  protected:
    ErrorOr<void> install(const update::DownloadLimits& limits) {
        auto settings = update::prepare_updater_from_environment();
        EXPECT_TRUE(settings.has_value());
        return update::install_update(
            settings.value(), *m_updater,
            [this](json::OrderedJson state) { m_states.push_back(std::move(state)); }, limits);
    }
    std::vector<json::OrderedJson> m_states;
};

TEST_F(DownloadLimitsTest, TooBigOrTooSlowStopsTheDownload) {
    const fs::path file = good_package(200000);
    const std::string signature = m_trusted->sign(file);
    const Layout before = layout();

    update::DownloadLimits small;
    small.max_bytes = 100000;
    serve_release(file, signature);
    auto too_big = install(small);
    ASSERT_TRUE(too_big.is_error());
    EXPECT_NE(too_big.error().to_string().find("업데이트 패키지가 너무 커요"), std::string::npos)
        << too_big.error().to_string();

    // Without an announced length the cap still holds.
    serve_manifest(manifest("0.9.16", package_url(), base64(signature)));
    // HTTP/1.1 allows a response body without Content-Length that ends when the connection closes,
    // so the size can be known only by counting received bytes.
    m_peer->script(
        LocalHttpPeer::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + read_file(file)));
    auto unannounced = install(small);
    ASSERT_TRUE(unannounced.is_error());
    EXPECT_NE(unannounced.error().to_string().find("업데이트 패키지가 너무 커요"),
              std::string::npos);

    update::DownloadLimits patient;
    // The peer sends the 7 bytes of "started" out of 100000 and then stays silent with the
    // connection open. That is below 1000 bytes per second for the one second allowed, so the
    // transfer is given up instead of waiting on.
    patient.low_speed_bytes_per_second = 1000;
    patient.low_speed_period = std::chrono::seconds(1);
    serve_manifest(manifest("0.9.16", package_url(), base64(signature)));
    m_peer->script(
        {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nstarted", LocalHttpPeer::After::Hang});
    auto slow = install(patient);
    ASSERT_TRUE(slow.is_error());
    EXPECT_NE(slow.error().to_string().find("다운로드 실패"), std::string::npos)
        << slow.error().to_string();

    EXPECT_EQ(layout(), before);
    EXPECT_TRUE(temporary_folder_is_empty());
}

TEST_F(DownloadLimitsTest, AnUnknownLengthGoesFromZeroToReady) {
    const fs::path file = good_package(200000);
    serve_manifest(manifest("0.9.16", package_url(), base64(m_trusted->sign(file))));
    // Without a total there is no percentage to compute, so nothing is reported between 0 and
    // ready although more than one chunk's worth of data may come in.
    m_peer->script(
        LocalHttpPeer::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + read_file(file)));
    auto installed = install({});
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    const std::vector<json::OrderedJson> expected{
        json::OrderedJson::parse(R"({"state":"downloading","percent":0})"),
        json::OrderedJson::parse(R"({"state":"ready","percent":100})")};
    EXPECT_EQ(m_states, expected);
}

TEST_F(UpdateInstallTest, TheBackgroundCheckLogsAndPublishes) {
    // The settings function itself is passed, not its result, so the settings can be prepared anew
    // for each check; the endpoint changed further down depends on that.
    auto check = [this] {
        update::check_and_publish(update::prepare_updater_from_environment, m_context.update_state,
                                  m_shell);
    };
    // Three raw lines become two notes. Surrounding blanks and the bullet are cut off, the [필수]
    // mark is removed and sets urgent, and the last line, a dash with no text, is dropped.
    serve_manifest(
        manifest("0.9.16", package_url(), "s", "  [필수] 보안 수정\n• 더 빨라졌어요\n - \n"));
    check();
    EXPECT_NE(app_log().find("업데이트 발견: v0.9.16 (긴급: true)"), std::string::npos)
        << app_log();
    const auto available = json::OrderedJson::parse(
        R"({"state":"available","version":"v0.9.16","notes":["보안 수정","더 빨라졌어요"],"urgent":true})");
    ASSERT_EQ(published().size(), 1u);
    EXPECT_EQ(published().back(), available);

    // Later outcomes leave the state as it was.
    serve_manifest(manifest("0.9.15", package_url(), "s"));
    check();
    EXPECT_NE(app_log().find("업데이트 없음 — 최신 버전"), std::string::npos);
    m_peer->script(LocalHttpPeer::reply(503, "Service Unavailable", ""));
    check();
    EXPECT_NE(app_log().find("업데이트 확인 실패: 업데이트 정보 요청 오류 503 Service Unavailable"),
              std::string::npos);
    // This address is rejected while the settings are prepared, before any connection, hence the
    // different log text and a request count that stays at 3.
    m_env.set("QUILLET_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json");
    check();
    EXPECT_NE(
        app_log().find(
            "업데이트 확인 준비 실패: 업데이트 엔드포인트 설정 오류: HTTPS 주소만 쓸 수 있어요"),
        std::string::npos)
        << app_log();
    EXPECT_EQ(published().size(), 1u);
    EXPECT_EQ(m_context.update_state.current(), available);
    EXPECT_EQ(m_peer->requests().size(), 3u) << "the plain-HTTP address was never asked";
}

TEST(PackageManaged, OnlyTheMarkerBesideThePrefixsLibSaysSo) {
    TempFolder prefix;
    write_file(prefix.path() / "usr" / "lib" / "quillet" / "package-managed", "by the package");
    // Here a folder takes the marker's name, while "other" has lib/quillet but no marker; both
    // must count as not managed.
    fs::create_directories(prefix.path() / "opt" / "lib" / "quillet" / "package-managed");
    write_file(prefix.path() / "other" / "lib" / "quillet" / "quillet-web.so", "module only");
    // The programs are never created, so the answer comes from the path and the marker:
    // usr/bin/quillet leads up to usr and from there to lib/quillet/package-managed.
    const struct {
        fs::path executable;
        bool managed;
    } cases[] = {
        {prefix.path() / "usr" / "bin" / "quillet", true},
        // The marker names the prefix whose bin/ holds the program, not any folder above it.
        {prefix.path() / "usr" / "bin" / "extra" / "quillet", false},
        {prefix.path() / "usr" / "sbin" / "quillet", false},
        {prefix.path() / "opt" / "bin" / "quillet", false},    // a folder of that name
        {prefix.path() / "other" / "bin" / "quillet", false},  // installed by hand
        {prefix.path() / "0.9.15" / "bin" / "quillet", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update::is_package_managed(c.executable), c.managed) << c.executable;
}

// The package manager's copy: the check announces the newer version and says who installs it;
// an install asks for nothing but the manifest and changes no file.
TEST_F(UpdateInstallTest, APackageManagedCopyAnnouncesButNeverInstalls) {
    update::PackageManagedUpdater package_manager;
    m_context.updater = &package_manager;
    const Layout before = layout();
    const fs::path file = good_package();
    serve_manifest(manifest("0.9.16", package_url(), base64(m_trusted->sign(file))));
    // The last argument is what adds package_managed to the published state; the ordinary
    // background check leaves that key out.
    update::check_and_publish(update::prepare_updater_from_environment, m_context.update_state,
                              m_shell, update::InstalledBy::PackageManager);
    ASSERT_EQ(published().size(), 1u);
    EXPECT_EQ(
        published().back(),
        json::OrderedJson::parse(
            R"({"state":"available","version":"v0.9.16","notes":["더 빨라졌어요"],"urgent":false,"package_managed":true})"));

    // The package stays on offer: only a request for it would take it.
    serve_release(file, m_trusted->sign(file));
    const auto result = call("update_install");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "시스템의 패키지 관리자로 업데이트해 주세요");
    // One manifest went to the check and one to the install. A package reply was queued as well,
    // so its absence from the count is the updater's choice and not the peer running dry.
    EXPECT_EQ(m_peer->requests().size(), 2u) << "two manifests, no package";
    EXPECT_EQ(published().size(), 1u);
    EXPECT_EQ(layout(), before);
    EXPECT_TRUE(temporary_folder_is_empty());
}

}  // namespace
}  // namespace quillet::testing
