// The program's own sign-in and speech client against the real stand-in process over loopback,
// with real speech (espeak-ng): the stand-in checks the client and the client the stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "account/google_login.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "settings/config_store.h"
#include "stt/stt_session.h"
#include "support/scoped_env.h"

namespace quillet {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// quillet-localserver as a child process, on a free port.
class LocalServer {
  public:
    // Starts the child and blocks until it has printed its first line, which is taken as its
    // address. That wait is the only readiness check, so once an address has been read, a test can
    // send requests at once. If the child ends without printing, m_address stays empty and SetUp
    // of the fixture stops the test.
    LocalServer() {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        m_pid = ::fork();
        // In the child, stdout becomes the pipe before the program is replaced. _exit is reached
        // only when execl fails; it leaves without running the exit handlers and flushing the
        // stdio buffers copied from the test process.
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execl(QUILLET_LOCALSERVER_BINARY, QUILLET_LOCALSERVER_BINARY, "--quiet", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own write end by now. Otherwise a child that died early would
        // never cause end of file, and fgets would wait forever.
        std::FILE* first = ::fdopen(out[0], "r");
        char line[256] = {};
        // fgets keeps the newline, so the last character is cut off: a line of 22 characters with
        // its newline gives an address of 21.
        if (std::fgets(line, sizeof line, first))
            m_address = std::string(line, std::strlen(line) - 1);
        // Closes out[0] too, since fdopen took it over. Nothing after the first line of the
        // child's output is read.
        std::fclose(first);
    }
    // waitpid blocks until the child has ended, so no process outlives its test and none is left
    // unreaped.
    ~LocalServer() {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    [[nodiscard]] const std::string& address() const { return m_address; }

  private:
    pid_t m_pid = -1;
    std::string m_address;
};

// Compares names without regard to case, as HTTP field names require. The first match wins, and an
// absent header gives an empty string.
std::string header(const net::HttpResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return {};
}

// What a person does in the browser: the stand-in's page, its one button, back to the program.
void press_the_local_sign_in_button(const std::string& url) {
    // Runs on the browser thread, where a failed ASSERT only returns from this function. The
    // sign-in on the other side is not cancelled by it.
    auto client = net::HttpClient::create(10s);
    ASSERT_TRUE(client.has_value());
    auto page = client->send({net::HttpMethod::Get, url, {}, {}});
    ASSERT_TRUE(page.has_value());
    const std::string html = page->body.value();
    ASSERT_NE(html.find("로컬 사용자로 로그인"), std::string::npos);
    // The match keeps iterators into html, so html has to be a named string that lives until
    // request_id has been read.
    std::smatch request_id;
    ASSERT_TRUE(
        std::regex_search(html, request_id, std::regex("name=\"request\" value=\"([^\"]+)\"")));
    const std::string base = url.substr(0, url.find("/o/oauth2"));
    auto approved = client->send({net::HttpMethod::Post,
                                  base + "/o/oauth2/v2/auth/approve",
                                  {{"Content-Type", "application/x-www-form-urlencoded"}},
                                  "request=" + request_id[1].str()});
    ASSERT_TRUE(approved.has_value());
    // The redirect has to come back as a reply of its own here. The GET that follows then plays
    // the browser's part and carries the code to the program's callback address.
    ASSERT_EQ(approved->status, 302);
    auto back = client->send({net::HttpMethod::Get, header(approved.value(), "Location"), {}, {}});
    ASSERT_TRUE(back.has_value());
    EXPECT_NE(back->body.value().find("로그인 완료"), std::string::npos);
}

// Only starts the thread and returns, so the sign-in flow can go on to answer the request that the
// thread will make. The thread object belongs to the caller, who must keep it alive and join it.
// It must not be running already, because assigning over a joinable std::thread terminates the
// process.
asio::awaitable<ErrorOr<void>> browse(std::string url, std::thread& browser) {
    browser = std::thread(press_the_local_sign_in_button, std::move(url));
    co_return ErrorOr<void>{};
}

// Speech as the capture hands it over: 16 kHz mono, 10 ms chunks, with `pause_ms` of silence after.
std::vector<audio::AudioChunk> spoken(const std::string& sentence,
                                      const std::filesystem::path& folder, int pause_ms) {
    // The sentence and both paths stand between single quotes in a shell command, so none of them
    // may contain a single quote.
    const auto wav = folder / "speech.wav", raw = folder / "speech.raw";
    const std::string make =
        "espeak-ng -v en -s 150 -w '" + wav.string() + "' '" + sentence + "' && sox '" +
        wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "'";
    // The two commands are joined with &&, so a failure of either one shows in this status.
    EXPECT_EQ(std::system(make.c_str()), 0);
    std::ifstream file(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    // Two bytes make one sample. The copy below takes them in the machine's own byte order.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // 16 samples make a millisecond at 16 kHz, so a pause of 1500 ms appends 24000 zeros.
    samples.resize(samples.size() + static_cast<std::size_t>(pause_ms) * 16, 0);
    std::vector<audio::AudioChunk> chunks;
    // 160 samples are 10 ms. The last chunk may be shorter: 350 samples give chunks of 160, 160
    // and 30.
    for (std::size_t at = 0; at < samples.size(); at += 160)
        chunks.emplace_back(
            samples.begin() + static_cast<std::ptrdiff_t>(at),
            samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + 160, samples.size())));
    return chunks;
}

struct Heard {
    // Stays empty when the session has not ended within the time limit of listen, so tests check
    // it before looking inside.
    std::optional<ErrorOr<stt::SttOutcome>> result;
    // The final text of all updates, joined in the order they arrived.
    std::string final_text;
    bool saw_interim = false;
};

// One session of the program's client, fed in real time so the stand-in's voice detector sees
// speech and pauses as they come.
Heard listen(const stt::SttSettings& settings, std::vector<audio::AudioChunk> chunks) {
    asio::io_context io;
    auto [audio_sender, audio_receiver] = make_unbounded_channel<audio::AudioChunk>();
    auto [text_sender, text_receiver] = make_unbounded_channel<stt::TranscriptUpdate>();
    Heard heard;
    bool connected = false;
    SpeechState speech;
    // Both coroutines run on the thread that calls run_for, so the locals they share by reference
    // need no lock. co_spawn keeps each lambda alive while its coroutine runs, which keeps the
    // captures valid.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            stt::SttSessionParams params{settings,    {},     connected, audio_receiver,
                                         text_sender, speech, {}};
            heard.result.emplace(co_await stt::run_stt_session(std::move(params)));
            // Ends run_for as soon as there is a result. A refused session would otherwise wait
            // for the feeding coroutine to work through its remaining chunks.
            io.stop();
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&, sender = std::move(audio_sender)]() mutable -> asio::awaitable<void> {
            asio::steady_timer pace(io);
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                sender.send(std::move(chunks[i]));
                // Ten chunks hold 100 ms of sound, so a wait of 100 ms after chunks 9, 19 and so
                // on keeps the pace of real speech. A pause of 1500 ms is 150 chunks, or 15 waits.
                if (i % 10 == 9) {
                    pace.expires_after(100ms);
                    co_await pace.async_wait(asio::use_awaitable);
                }
            }
            // Marks the end of the audio. With no chunks at all, this is the first thing that
            // happens on the channel.
            sender.close();
        },
        asio::detached);
    // An upper limit, so that a session that hangs fails its test and does not block the whole
    // run.
    io.run_for(60s);
    // The channel is unbounded, so the updates could pile up during the session and are read only
    // now that the loop has stopped.
    while (auto update = text_receiver.try_receive()) {
        heard.final_text += update->final_text;
        heard.saw_interim |= !update->interim_text.empty();
    }
    return heard;
}

class LocalServerWithTheClient : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_server.address().empty()) << "the stand-in did not start";
        // XDG variables take precedence over HOME by convention. With them unset, the
        // configuration written below lands in the temporary home.
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_CONFIG_HOME");
        m_env.unset("XDG_STATE_HOME");
        m_env.set("QUILLET_GOOGLE_CLIENT_ID", "local-client");
        m_env.set("QUILLET_GOOGLE_CLIENT_SECRET", "local-secret");
        m_env.set("QUILLET_GOOGLE_AUTH_URL", m_server.address() + "/o/oauth2/v2/auth");
        m_env.set("QUILLET_GOOGLE_TOKEN_URL", m_server.address() + "/token");
        settings::Config config;
        config.server_url = m_server.address();
        ASSERT_TRUE(settings::write_config(config).has_value());
    }

    std::string sign_in() {
        Runtime runtime(log_line);
        std::thread browser;
        std::promise<ErrorOr<std::string>> settled;
        // Captures browser by reference, so the thread started inside the flow can be joined here.
        account::OpenBrowser open = [&](std::string url) {
            return browse(std::move(url), browser);
        };
        asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
                auto signing_in = account::google_login(runtime, open, "", "");
                settled.set_value(co_await std::move(signing_in));
            },
            asio::detached);
        // Must come before browser is touched: the flow assigns that variable on a runtime thread,
        // and the future orders that write before the reads here.
        auto token = settled.get_future().get();
        // Not joinable when the flow failed before opening the browser. A started thread must be
        // joined, since destroying a joinable one terminates the process.
        if (browser.joinable())
            browser.join();
        runtime.shutdown();
        EXPECT_TRUE(token.has_value()) << token.error().to_string();
        return token.has_value() ? token.value() : std::string();
    }

    stt::SttSettings settings(const std::string& token, std::vector<std::string> hints) const {
        stt::SttSettings result;
        result.server_url = m_server.address();
        result.auth_token = token;
        result.language_hints = std::move(hints);
        return result;
    }

    // Constructed before SetUp changes the environment, so the child inherits the environment as
    // it was. Being declared first, it is also destroyed last.
    LocalServer m_server;
    testing::TempFolder m_home;
    testing::ScopedEnv m_env;
};

TEST_F(LocalServerWithTheClient, SignInThenSpeechArrivesAsFinalTextWithItsPeriod) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    // The token must be stored in the configuration as well as returned.
    EXPECT_EQ(settings::load_config_or_default().auth_token, token);

    // The silence after the sentence gives the voice detector an end of speech to find.
    auto chunks = spoken("the weather is nice today so let us go for a walk", m_home.path(), 1500);
    const Heard heard = listen(settings(token, {"en"}), std::move(chunks));
    ASSERT_TRUE(heard.result);
    ASSERT_TRUE(heard.result->has_value()) << heard.result->error().to_string();
    EXPECT_EQ(heard.result->value(), stt::SttOutcome::Finished);
    EXPECT_TRUE(heard.saw_interim) << "an utterance under way shows as interim text";
    // The recogniser is not perfect on synthetic speech; the words and the sentence end arrive.
    EXPECT_TRUE(std::regex_search(heard.final_text, std::regex("weather|today|walk|let")))
        << heard.final_text;
    EXPECT_TRUE(heard.final_text.ends_with(".")) << heard.final_text;
}

TEST_F(LocalServerWithTheClient, UnknownTokensAndOtherLanguagesAreRefusedClearly) {
    // No audio is sent, so the refusal has to come from the token alone.
    const Heard stranger = listen(settings("not-issued", {"en"}), {});
    ASSERT_TRUE(stranger.result);
    ASSERT_TRUE(stranger.result->is_error());
    EXPECT_NE(stranger.result->error().to_string().find("4001"), std::string::npos)
        << stranger.result->error().to_string();

    // A valid token this time, which leaves the language hint as the reason for the refusal.
    const std::string token = sign_in();
    const Heard korean = listen(settings(token, {"ko"}), {});
    ASSERT_TRUE(korean.result);
    ASSERT_TRUE(korean.result->is_error());
    EXPECT_NE(korean.result->error().to_string().find("로컬 서버는 영어만 알아들어요"),
              std::string::npos)
        << korean.result->error().to_string();
}

}  // namespace
}  // namespace quillet
