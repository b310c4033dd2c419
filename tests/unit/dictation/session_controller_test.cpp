/*
 * Drives dictation starts and stops against fake desktop parts, then the output worker on its own.
 * A start reads its settings from a temporary home folder, and the tests judge it by the notices,
 * the log file, the count of open audio streams and the session slot in the context's state. The
 * worker tests queue transcripts, and those that run output_worker close the channel first, spawn
 * it on a real Runtime and wait on a promise before they look at the keyboard.
 */
#include "dictation/session_controller.h"

#include <gtest/gtest.h>

#include <future>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dictation/output_worker.h"
#include "logging/log.h"
#include "support/fake_desktop.h"
#include "support/fake_shell.h"
#include "support/recording_keyboard.h"
#include "support/scoped_env.h"

namespace quillet::dictation {
namespace {

// Gives each test its own home folder, so settings and log start out empty. m_context comes last
// because its initialiser uses members above it, which are constructed in order of declaration.
class SessionStart : public ::testing::Test {
  protected:
    struct Notice {
        std::string text;
        NoticeAction action;
    };

    // With XDG_CONFIG_HOME unset, the settings are looked up under HOME in .config/quillet, where
    // write_settings puts them; the log goes to state/quillet, where log_messages reads it.
    void SetUp() override {
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_CONFIG_HOME");
        m_env.set("XDG_STATE_HOME", (m_home.path() / "state").string());
    }
    // A session still running is stopped before the runtime it uses shuts down; finding none to
    // stop is fine, so the result is dropped.
    void TearDown() override {
        (void)stop_dictation(m_context.state);
        m_runtime.shutdown();
    }

    void write_settings(const std::string& text) {
        const auto folder = m_home.path() / ".config" / "quillet";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "config.json") << text;
    }
    std::vector<std::string> log_messages() const {
        std::ifstream file(m_home.path() / "state" / "quillet" / "app.log");
        std::vector<std::string> messages;
        // Keeps what follows the first "] " of a line, so tests compare messages without the
        // prefix in front of them.
        for (std::string line; std::getline(file, line);)
            messages.push_back(line.substr(line.find("] ") + 2));
        return messages;
    }
    bool logged(const std::string& message) const {
        const auto messages = log_messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    testing::TempFolder m_home;
    testing::ScopedEnv m_env;
    testing::FakeShell m_shell;
    Runtime m_runtime{log_line};
    testing::NoShortcuts m_shortcuts;
    testing::NoWorkspace m_workspace;
    testing::NoSelectedText m_selected_text;
    testing::SilentAudioInput m_audio;
    testing::RecordingKeyboard m_keyboard;
    std::vector<Notice> m_notices;
    DictationContext m_context{m_shell,
                               m_runtime,
                               m_shortcuts,
                               m_workspace,
                               m_selected_text,
                               m_audio,
                               m_keyboard,
                               {},
                               [] { return true; },
                               [this](std::string text, NoticeAction action) {
                                   m_notices.push_back({std::move(text), action});
                               },
                               [] {}};
    bool has_session() {
        return m_context.state.session_slot.with([](auto& slot) { return slot.has_value(); });
    }
    // Dereferences the slot, so a session must be there; check has_session first.
    std::uint64_t session_id() {
        return m_context.state.session_slot.with([](auto& slot) { return slot->id; });
    }
};

TEST_F(SessionStart, SettingsProblemsBecomeNoticesAndNothingStarts) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        const char* notice;
        const char* log_prefix;
    };
    // A token of blanks counts as no token. The last two cases share a notice for different
    // reasons: one is cut-off JSON, the other is well-formed but holds a text for terms, which
    // fails the load although a token is present.
    const Case cases[] = {
        {"no file", std::nullopt, "설정을 찾지 못했어요. 트레이의 퀼렛를 열어 설정해 주세요.",
         "config load 실패: "},
        {"empty token", R"({"auth_token": ""})",
         "로그인이 필요해요. 설정에서 Google로 로그인해 주세요.", "config load 실패: "},
        {"blank token", R"({"auth_token": "  "})",
         "로그인이 필요해요. 설정에서 Google로 로그인해 주세요.", "config load 실패: "},
        {"broken file", R"({"auth_token": "t",)",
         "설정을 읽지 못했어요. 트레이에서 설정을 다시 저장해 주세요.",
         "config load 실패: 설정 파일 파싱 실패: "},
        {"wrong type", R"({"auth_token": "t", "terms": "x"})",
         "설정을 읽지 못했어요. 트레이에서 설정을 다시 저장해 주세요.",
         "config load 실패: 설정 파일 파싱 실패: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no notices and without the file of the case before, so the single
        // notice expected below must come from this start.
        m_notices.clear();
        std::filesystem::remove_all(m_home.path() / ".config");
        if (c.file)
            write_settings(*c.file);
        start_dictation(m_context);
        ASSERT_EQ(m_notices.size(), 1u);
        EXPECT_EQ(m_notices[0].text, c.notice);
        EXPECT_EQ(m_notices[0].action, NoticeAction::OpenSettings);
        const auto messages = log_messages();
        ASSERT_FALSE(messages.empty());
        // rfind at position 0 can match only at the start, so this is a prefix test that leaves
        // the rest of the line open. The failure must also be the last thing logged.
        EXPECT_EQ(messages.back().rfind(c.log_prefix, 0), 0u) << messages.back();
        EXPECT_EQ(m_audio.asked, 0) << "no microphone access";
        EXPECT_FALSE(has_session());
        EXPECT_FALSE(logged("받아쓰기 시작"));
    }
}

TEST_F(SessionStart, SecondStartWhileTheSlotIsTakenIsDroppedAndReleasesItsMicrophone) {
    // A port nobody listens on: the supervisor keeps retrying until the stop.
    write_settings(
        R"({"auth_token": "t", "server_url": "http://127.0.0.1:9", "show_indicator": false})");
    start_dictation(m_context);
    ASSERT_TRUE(has_session());
    const auto first_id = session_id();
    EXPECT_EQ(m_audio.open_streams, 1);
    EXPECT_TRUE(logged("인디케이터 숨김(설정)"));

    // The first session still holds the slot, so this start has to give way, and its stream must
    // be closed again by the time the call returns.
    start_dictation(m_context);
    EXPECT_TRUE(logged("세션 레이스로 신규 세션 폐기"));
    EXPECT_EQ(session_id(), first_id) << "the running session keeps the slot";
    EXPECT_EQ(m_audio.open_streams, 1) << "the discarded start released its capture";
    EXPECT_TRUE(m_notices.empty());

    EXPECT_TRUE(stop_dictation(m_context.state));
    EXPECT_TRUE(logged("받아쓰기 중단(외부 요청)"));
    EXPECT_EQ(m_audio.open_streams, 0) << "the stop releases the capture at once";
    EXPECT_FALSE(stop_dictation(m_context.state)) << "nothing left to stop";
}

TEST(OutputWorker, BatchTakesEveryQueuedUpdateInOrderAndIgnoresInterimText) {
    auto [sender, receiver] = make_unbounded_channel<stt::TranscriptUpdate>();
    sender.send({"둘", "interim"});
    sender.send({"", "x"});
    sender.send({" 셋.", ""});
    // The texts are joined with nothing in between: "하나 ", "둘", "" and " 셋." give "하나 둘 셋.", with
    // the blanks coming from the texts themselves.
    EXPECT_EQ(join_final_texts(stt::TranscriptUpdate{"하나 ", "y"}, receiver), "하나 둘 셋.");
    EXPECT_FALSE(receiver.try_receive().has_value());
    EXPECT_EQ(join_final_texts(stt::TranscriptUpdate{"", ""}, receiver), "");
}

TEST(OutputWorker, TypesEachBatchAndEndsWhenTheChannelCloses) {
    Runtime runtime(log_line);
    testing::RecordingKeyboard keyboard;
    auto fast_forward = std::make_shared<std::atomic<bool>>(true);
    auto [sender, receiver] = make_unbounded_channel<stt::TranscriptUpdate>();
    // Longer than the small-string buffer: a double destruction of the batch would abort here.
    sender.send({"첫 번째 묶음은 충분히 길어요", ""});
    sender.send({"", "interim only"});
    sender.send({" and a second part", ""});
    { auto closing = std::move(sender); }
    std::promise<void> ended;
    std::mutex turn;
    // The lambda takes what it needs as parameters: a coroutine frame keeps its parameters, but
    // captures would live in the closure object, which is gone at the end of this statement while
    // the coroutine may still run. Parameters taken by reference name locals of the test, so those
    // must outlive the task.
    runtime.spawn([](Runtime& rt, UnboundedReceiver<stt::TranscriptUpdate> transcripts,
                     std::shared_ptr<std::atomic<bool>> ff, testing::RecordingKeyboard& kb,
                     std::mutex& typing_turn,
                     std::promise<void>& done) -> boost::asio::awaitable<void> {
        co_await output_worker(rt, std::move(transcripts), std::move(ff), std::nullopt, kb,
                               typing_turn);
        done.set_value();
    }(runtime, std::move(receiver), fast_forward, keyboard, turn, ended));
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(keyboard.typed(), "첫 번째 묶음은 충분히 길어요 and a second part");
    runtime.shutdown();
}

TEST(OutputWorker, MarksASessionWhoseTextNeededAnInputMethod) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "typed");
        Runtime runtime(log_line);
        testing::RecordingKeyboard keyboard;
        if (refused)
            keyboard.open_error = platform::TEXT_NEEDS_INPUT_METHOD;
        auto [sender, receiver] = make_unbounded_channel<stt::TranscriptUpdate>();
        sender.send({"안녕하세요", ""});
        { auto closing = std::move(sender); }
        auto needed = std::make_shared<std::atomic<bool>>(false);
        std::promise<void> ended;
        std::mutex turn;
        runtime.spawn([](Runtime& rt, UnboundedReceiver<stt::TranscriptUpdate> transcripts,
                         testing::RecordingKeyboard& kb, std::mutex& typing_turn,
                         std::shared_ptr<std::atomic<bool>> flag,
                         std::promise<void>& done) -> boost::asio::awaitable<void> {
            auto fast_forward = std::make_shared<std::atomic<bool>>(true);
            // A default-constructed token has no stop state, so this worker is never asked to
            // abandon its work.
            std::stop_token abandon;
            co_await output_worker(rt, std::move(transcripts), std::move(fast_forward),
                                   std::nullopt, kb, typing_turn, abandon, std::move(flag));
            done.set_value();
        }(runtime, std::move(receiver), keyboard, turn, needed, ended));
        ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // The worker ends normally in both rounds; the flag and the untouched keyboard tell a
        // refused text from a typed one.
        EXPECT_EQ(needed->load(), refused);
        EXPECT_EQ(keyboard.typed(), refused ? "" : "안녕하세요");
        runtime.shutdown();
    }
}

}  // namespace
}  // namespace quillet::dictation
