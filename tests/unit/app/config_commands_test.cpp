/*
 * Runs the registered configuration commands end to end against a temporary home folder, with
 * recording or inert objects in place of the desktop services. A saved record is followed from the
 * dispatcher through argument decoding and hotkey registration to the settings on disk and the
 * event sent to the windows. Failing saves are checked for leaving all of that as it was. The
 * connection check talks to a real socket served by a thread in the same process, which gives one
 * canned reply and keeps the request head for inspection.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "app/commands.h"
#include "app/window_release.h"
#include "core/json_duplicates.h"
#include "core/text.h"
#include "input/accelerator.h"
#include "logging/log.h"
#include "settings/config_codec.h"
#include "settings/config_store.h"
#include "support/fake_desktop.h"
#include "support/fake_shell.h"
#include "support/recording_keyboard.h"
#include "support/scoped_env.h"

namespace quillet::app {
namespace {

// Parses with the real parser; combinations in `held_elsewhere` are refused as the desktop would.
class RecordingShortcutFacility final : public platform::ShortcutFacility {
  public:
    // The call is logged before the accelerator is parsed, so refused attempts show up in the list
    // too. A combination that does not parse and one that is held elsewhere fail with the same
    // outer text and differ only in the cause beneath it.
    ErrorOr<void> register_shortcut(std::string_view accelerator, platform::ShortcutHandler) override {
        calls.push_back("register " + std::string(accelerator));
        auto parsed = input::parse_accelerator(accelerator);
        if (parsed.is_error())
            return Error(std::string(platform::REGISTER_SHORTCUT_FAILED), parsed.release_error());
        if (accelerator == held_elsewhere)
            return Error(std::string(platform::REGISTER_SHORTCUT_FAILED), "BadAccess");
        return {};
    }
    ErrorOr<void> unregister_all() override {
        calls.push_back("unregister all");
        return {};
    }
    std::vector<std::string> calls;
    std::string held_elsewhere;
};

// One object implements three interfaces, so the fixture can pass it for three constructor
// arguments of the context. Its methods do nothing and report success.
class Unused final : public platform::Tray, public platform::Opener, public platform::Permissions {
  public:
    ErrorOr<void> create(const platform::TraySpec&, std::function<void(const std::string&)>) override { return {}; }
    ErrorOr<void> set_image(std::string_view, platform::TrayImageKind) override { return {}; }
    void set_host_handler(std::function<void(bool)>) override {}
    ErrorOr<void> open_url(std::string_view) override { return {}; }
    bool check(platform::PermissionKind) override { return true; }
    bool request(platform::PermissionKind) override { return true; }
};

// One HTTP/1.1 exchange per connection on 127.0.0.1: records the request head, sends the reply.
class OneShotHttpServer {
  public:
    // The port in the address stays zero, which lets the kernel choose a free one; getsockname
    // then reads back the choice for url(). The socket is already listening when the constructor
    // returns, so a client may connect at once even if the serving thread has not reached accept
    // yet.
    explicit OneShotHttpServer(std::string reply) : m_reply(std::move(reply)) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_socket, 4), 0);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, because serve() reads the socket and the reply, which must be set by then.
        m_thread = std::thread([this] { serve(); });
    }
    // Shutting the socket down wakes a thread that is still blocked in accept on Linux, so the
    // join below also returns when no client ever connected.
    ~OneShotHttpServer() {
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        // The thread is joinable even after request() has joined the serving one, because that
        // method leaves an empty thread in its place.
        m_thread.join();
    }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The request head ("" when nothing came).
    std::string request() {
        // Joining first makes it valid to read the recorded text without a lock, as the serving
        // thread has finished writing it. The call therefore returns only once the exchange is
        // over. The empty thread assigned next keeps the member joinable for the destructor;
        // joining a thread that is not joinable would throw.
        m_thread.join();
        m_thread = std::thread([] {});
        return m_request;
    }

  private:
    void serve() {
        const int client = ::accept(m_socket, nullptr, nullptr);
        // This is the way out when the destructor shuts the socket down before a client came.
        if (client < 0)
            return;
        char buffer[4096];
        // One read may bring only part of the head, so the pieces are collected until the blank
        // line that ends it. A client that closes early or a read error ends the loop with
        // whatever has arrived.
        while (m_request.find("\r\n\r\n") == std::string::npos) {
            const auto got = ::read(client, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_request.append(buffer, static_cast<std::size_t>(got));
        }
        (void)!::write(client, m_reply.data(), m_reply.size());
        ::close(client);
    }

    std::string m_reply;
    std::string m_request;
    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
};

// The length is the body's size in bytes, which is what Content-Length counts, and the close
// header matches a server that ends the connection after a single reply.
std::string http_reply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class ConfigCommands : public ::testing::Test {
  protected:
    // HOME points into the temporary folder and both XDG variables are cleared, so the settings
    // land under .config in that folder, where settings_path() looks. With XDG_CONFIG_HOME still
    // set from outside, a test could touch the real settings of whoever runs it. The hotkey set
    // here is the one later tests treat as already registered.
    void SetUp() override {
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_CONFIG_HOME");
        m_env.unset("XDG_STATE_HOME");
        m_context.state.current_hotkey.set("CmdOrCtrl+Shift+Space");
        register_commands(m_dispatcher, m_context);
    }
    ErrorOr<json::OrderedJson> call(const std::string& command, json::Json args) {
        std::promise<ErrorOr<json::OrderedJson>> settled;
        auto result = settled.get_future();
        m_dispatcher.dispatch({"main", command, std::move(args)},
                              [&settled](ErrorOr<json::OrderedJson> reply) { settled.set_value(std::move(reply)); });
        return result.get();
    }
    // The arguments as the bridge reads a page's message: leniently, with the keys named
    // twice kept beside the value.
    ErrorOr<json::OrderedJson> call_with_text(const std::string& command, std::string_view args_text) {
        // The repeated keys travel beside the value because a parsed JSON object keeps one entry
        // per key; without that list the dispatcher could not tell that a key was named twice.
        auto parsed = json::parse_noting_duplicates(args_text);
        EXPECT_TRUE(parsed.has_value()) << args_text;
        std::promise<ErrorOr<json::OrderedJson>> settled;
        auto result = settled.get_future();
        m_dispatcher.dispatch({"main", command, parsed.value().value, parsed.value().duplicates},
                              [&settled](ErrorOr<json::OrderedJson> reply) { settled.set_value(std::move(reply)); });
        return result.get();
    }
    std::filesystem::path settings_path() const { return m_home.path() / ".config" / "quillet" / "config.json"; }
    std::string settings_text() const {
        std::ifstream file(settings_path());
        return {std::istreambuf_iterator<char>(file), {}};
    }

    testing::TempFolder m_home;
    testing::ScopedEnv m_env;
    testing::FakeShell m_shell;
    Unused m_unused;
    RecordingShortcutFacility m_facility;
    Runtime m_runtime{log_line};
    testing::NoWorkspace m_workspace;
    testing::NoSelectedText m_selected_text;
    testing::SilentAudioInput m_audio_input;
    testing::RecordingKeyboard m_keyboard;
    // The scheduling function drops every check it is given, so no window is released by the
    // passing of time in these tests.
    WindowReleaser m_releaser{m_shell, [](std::chrono::milliseconds, std::function<void()>) {}};
    // Built from the members above, so it has to stay below them; members are initialized in the
    // order of declaration.
    AppContext m_context{m_shell,       m_unused,   m_unused,    m_unused,
                         m_runtime,     m_facility, m_workspace, m_selected_text,
                         m_audio_input, m_keyboard, m_releaser};
    CommandDispatcher m_dispatcher{m_runtime};
};

// The disk holds token "y" while the page sends "x", and "y" must survive: a save from the page
// does not replace the stored token.
TEST_F(ConfigCommands, SaveKeepsTheStoredTokenAndAnnouncesTheIndicatorSettings) {
    settings::Config stored;
    stored.auth_token = "y";
    ASSERT_TRUE(settings::write_config(stored).has_value());

    // The hotkey equals the current one, which is why no registration is expected, and the unknown
    // key must not make the save fail.
    json::Json cfg = {{"auth_token", "x"},          {"terms", {"퀼렛", "dictation"}}, {"show_indicator", false},
                      {"indicator_opacity", 55},    {"hotkey", "CmdOrCtrl+Shift+Space"}, {"unknown_key", 1}};
    ASSERT_TRUE(call("save_config", {{"cfg", cfg}}).value().is_null());

    const auto saved = settings::load_config_or_default();
    EXPECT_EQ(saved.auth_token, "y");
    EXPECT_EQ(saved.terms, (std::vector<std::string>{"퀼렛", "dictation"}));
    EXPECT_FALSE(saved.show_indicator);
    EXPECT_TRUE(m_facility.calls.empty()) << "an unchanged hotkey is not registered again";
    ASSERT_EQ(m_shell.emitted().size(), 1u);
    EXPECT_EQ(m_shell.emitted()[0].event, "settings_changed");
    // Only the two indicator fields are announced, although the saved record holds more, such as
    // the terms.
    EXPECT_EQ(m_shell.emitted()[0].payload.dump(), R"({"show_indicator":false,"indicator_opacity":55})");

    // A new hotkey is registered and becomes the current one.
    ASSERT_TRUE(call("save_config", {{"cfg", {{"hotkey", "Alt+K"}}}}).has_value());
    // The old combination is dropped before the new one is registered, and the comparison pins
    // that order.
    EXPECT_EQ(m_facility.calls, (std::vector<std::string>{"unregister all", "register Alt+K"}));
    EXPECT_EQ(m_context.state.current_hotkey.get(), "Alt+K");
    // This second record carried no token at all, and the stored one is still there.
    EXPECT_EQ(settings::load_config_or_default().auth_token, "y");
}

// Covers both ways a registration can fail: "Ctrl+Alt+T" is refused because it is held elsewhere,
// the other two because they do not parse. In each case the old hotkey must be restored and
// neither the file nor the windows may notice the attempt.
TEST_F(ConfigCommands, HotkeyThatCannotBeRegisteredSavesNothing) {
    settings::Config stored;
    stored.auth_token = "y";
    ASSERT_TRUE(settings::write_config(stored).has_value());
    // The raw text is kept rather than a parsed record, so any rewrite that changed the file would
    // show.
    const std::string before = settings_text();
    m_facility.held_elsewhere = "Ctrl+Alt+T";

    for (const char* hotkey : {"Ctrl+", "Ctrl+Alt+T", "Shift+Nokey"}) {
        SCOPED_TRACE(hotkey);
        // The three attempts share one fixture, so the log is emptied to let each comparison start
        // from nothing.
        m_facility.calls.clear();
        auto result = call("save_config", {{"cfg", {{"hotkey", hotkey}, {"show_indicator", false}}}});
        ASSERT_TRUE(result.is_error());
        // The message names the step and the registration failure but not the cause below it, so
        // the same text fits all three hotkeys.
        EXPECT_EQ(result.error().message(), "단축키 등록 실패: failed to register global shortcut");
        EXPECT_EQ(m_facility.calls, (std::vector<std::string>{"unregister all", std::string("register ") + hotkey,
                                                              "register CmdOrCtrl+Shift+Space"}))
            << "the previous hotkey is registered again";
        EXPECT_EQ(m_context.state.current_hotkey.get(), "CmdOrCtrl+Shift+Space");
        EXPECT_EQ(settings_text(), before);
        EXPECT_TRUE(m_shell.emitted().empty());
    }
}

// One record has a field of the wrong type and one call lacks the record altogether. No
// registration and no settings file together show that the body did not run.
TEST_F(ConfigCommands, SaveWithABrokenConfigIsRefusedBeforeTheBody) {
    EXPECT_TRUE(call("save_config", {{"cfg", {{"terms", "not a list"}}}}).is_error());
    EXPECT_TRUE(call("save_config", json::Json::object()).is_error());
    EXPECT_TRUE(m_facility.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

// Sends each record both through the command and straight to the settings reader, so the two
// cannot drift apart in what they refuse or in how they word it.
TEST_F(ConfigCommands, SaveRefusesARecordWithAKeyNamedTwiceAsTheSettingsReaderDoes) {
    struct Case {
        const char* name;
        std::string cfg;
        std::string detail;  // after "invalid args for command `save_config`: "
    };
    // In the last case "key" and "value" occur in two separate array entries, which is allowed,
    // and "terms" is the repeat to report. A check that gathered key names across the whole
    // document would wrongly stop at "key".
    const Case cases[] = {
        {"top level", R"({"hotkey":"Alt+K","show_indicator":false,"hotkey":"Alt+J"})",
         "`cfg`: duplicate field `hotkey`"},
        {"inside a context entry", R"({"context_general":[{"key":"a","value":"b","value":"c"}]})",
         "`cfg`: duplicate field `value`"},
        {"inside the llm record", R"({"llm":{"enabled":true,"system_prompt":"x","enabled":false}})",
         "`cfg`: duplicate field `enabled`"},
        {"the same key in two objects is no duplicate, the repeat after them is",
         R"({"llm":{"enabled":true},"context_general":[{"key":"k","value":"v"},{"key":"k","value":"v"}],)"
         R"("terms":[],"terms":["x"]})",
         "`cfg`: duplicate field `terms`"},
    };
    const std::string prefix = "invalid args for command `save_config`: ";
    for (const auto& c : cases) {
        auto result = call_with_text("save_config", R"({"cfg":)" + c.cfg + "}");
        ASSERT_TRUE(result.is_error()) << c.name;
        EXPECT_EQ(result.error().message(), prefix + c.detail) << c.name;
        // The very text the settings reader gives for the same record.
        auto read = settings::parse_config_text(c.cfg);
        ASSERT_TRUE(read.is_error()) << c.name;
        // The command's message is the prefix, the argument name, a colon and then the reader's
        // own text, so comparing the ending is enough to tie the two together.
        EXPECT_TRUE(result.error().message().ends_with(": " + read.error().to_string())) << c.name;
    }

    // `cfg` itself twice: the argument is ambiguous as a whole.
    auto twice = call_with_text("save_config", R"({"cfg":{"hotkey":"Alt+K"},"cfg":{"hotkey":"Alt+J"}})");
    ASSERT_TRUE(twice.is_error());
    // The repeat sits among the arguments themselves, not inside the record, so the detail has no
    // leading "`cfg`: " as the cases above do.
    EXPECT_EQ(twice.error().message(), prefix + "duplicate field `cfg`");

    EXPECT_TRUE(m_facility.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
    EXPECT_TRUE(m_shell.emitted().empty());

    // The same record without the repeat is saved.
    ASSERT_TRUE(call_with_text("save_config", R"({"cfg":{"hotkey":"Alt+K","show_indicator":false}})").has_value());
    EXPECT_EQ(settings::load_config_or_default().hotkey, "Alt+K");
}

TEST_F(ConfigCommands, CheckConnectionAsksMeWithTheTrimmedTokenAndReportsTheServersAnswer) {
    struct Case {
        const char* name;
        std::string status;
        std::string body;
        // Appended to the server address: none, one or two slashes must all lead to the same
        // request for /me.
        std::string url_suffix;
        std::string token;
        std::string expected;  // the result text or the error text
        bool fails;
    };
    const Case cases[] = {
        {"ok", "200 OK", R"({"email":"a@b.c"})", "//", " tok-1 ", R"({"email":"a@b.c"})", false},
        {"unauthorized", "401 Unauthorized", R"({"detail":"expired"})", "", "tok-2",
         R"(서버 오류 401 Unauthorized: {"detail":"expired"})", true},
        {"server error", "500 Internal Server Error", "boom", "/", "tok-3", "서버 오류 500 Internal Server Error: boom",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneShotHttpServer server(http_reply(c.status, c.body));
        // The reply has been received when this returns, so the request() call further down finds
        // the exchange already made.
        auto result = call("check_connection", {{"serverUrl", server.url() + c.url_suffix}, {"authToken", c.token}});
        if (c.fails)
            EXPECT_EQ(result.error().message(), c.expected);
        else
            EXPECT_EQ(result.value(), c.expected);
        const std::string request = server.request();
        // Searching backwards from position 0 can only match at the start, so this is a
        // starts-with test.
        EXPECT_EQ(request.rfind("GET /me HTTP/1.1\r\n", 0), 0u) << request;
        std::string token(text::trim(c.token));
        // The token is matched together with the line breaks around it, so stray blanks left by "
        // tok-1 " would fail the search.
        EXPECT_NE(request.find("\r\nAuthorization: Bearer " + token + "\r\n"), std::string::npos) << request;
    }
}

TEST_F(ConfigCommands, CheckConnectionWithoutAddressOrTokenOrServer) {
    OneShotHttpServer server(http_reply("200 OK", "{}"));
    // Each pair has one usable value and one made of blanks only, which must count as missing
    // after trimming.
    for (auto [url, token] : {std::pair{server.url(), std::string("  ")}, std::pair{std::string(" \t"), std::string("t")}}) {
        EXPECT_EQ(call("check_connection", {{"serverUrl", url}, {"authToken", token}}).error().message(),
                  "서버 주소와 토큰을 입력하세요");
    }
    EXPECT_TRUE(call("check_connection", {{"serverUrl", server.url()}}).is_error()) << "missing argument";

    // A port that refuses the connection.
    std::string closed_url;
    {
        // Leaving the block destroys the server and closes its socket, so the address kept from it
        // names a port that nobody listens on any more.
        OneShotHttpServer gone(http_reply("200 OK", "{}"));
        closed_url = gone.url();
    }
    auto refused = call("check_connection", {{"serverUrl", closed_url}, {"authToken", "t"}});
    ASSERT_TRUE(refused.is_error());
    // Only the opening of the message is compared; the reason after it is left open.
    EXPECT_EQ(refused.error().message().rfind("연결 실패: ", 0), 0u) << refused.error().message();
    EXPECT_FALSE(std::filesystem::exists(settings_path())) << "a check never writes the settings";
}

}  // namespace
}  // namespace quillet::app
