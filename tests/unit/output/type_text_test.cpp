/*
 * Checks type_text, and run_typing_job around it, against a keyboard that records its events. A
 * text is split into words, each typed in runs of up to 20 characters with a pause between words;
 * the tests compare the runs, the recorded pauses and the open and close events around them. A
 * mutex passed to each job, the turn, keeps jobs apart, and an atomic flag makes a job send the
 * rest of its text without further pauses. The last tests cover what run_typing_job adds: log
 * lines for failures, exceptions included, and an outcome.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "output/type_text.h"
#include "output/typing_job.h"
#include "support/recording_keyboard.h"
#include "support/scoped_env.h"

namespace quillet::output {
namespace {

using namespace std::chrono_literals;
using Kind = testing::RecordingKeyboard::Event::Kind;

// Records the pauses instead of waiting.
struct RecordedSleeps {
    std::vector<std::chrono::nanoseconds> pauses;
    // The returned function refers to this object, so the object must outlive the type_text call
    // that gets it.
    Sleep sleep() {
        return [this](std::chrono::nanoseconds pause) { pauses.push_back(pause); };
    }
};

std::vector<Kind> kinds(const testing::RecordingKeyboard& keyboard) {
    std::vector<Kind> out;
    for (const auto& event : keyboard.events())
        out.push_back(event.kind);
    return out;
}

TEST(TypeText, EmptyTextOpensNothing) {
    testing::RecordingKeyboard keyboard;
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    EXPECT_FALSE(type_text("", fast_forward, keyboard, turn).is_error());
    EXPECT_TRUE(keyboard.events().empty());
}

TEST(TypeText, TypesWordByWordWithTheirPauses) {
    struct Case {
        std::string text;
        std::vector<std::string> runs;
        std::vector<std::chrono::nanoseconds> pauses;
    };
    // The pauses come to 25 ms per character of the word just typed, its leading space not
    // counted: "ab" and " cd" both give 50 ms. The 25 x would make 625 ms, but the pause stops at
    // 600 ms. No pause follows the last piece. A trailing blank is a piece of its own, while a
    // text of blanks alone is a single piece. The byte 0xFF is not valid UTF-8 and is typed as one
    // replacement character, hence 25 ms.
    const std::vector<Case> cases = {
        {"hello world", {"hello", " world"}, {125ms}},
        {"hello", {"hello"}, {}},
        {"hello ", {"hello", " "}, {125ms}},
        {"   ", {"   "}, {}},
        {"ab cd ef", {"ab", " cd", " ef"}, {50ms, 50ms}},
        // Runs hold at most 20 characters; an emoji is one character.
        {std::string(25, 'x') + " 😀", {std::string(20, 'x'), std::string(5, 'x'), " 😀"}, {600ms}},
        {"\xFF ok", {"\uFFFD", " ok"}, {25ms}},
    };
    for (const auto& c : cases) {
        testing::RecordingKeyboard keyboard;
        RecordedSleeps sleeps;
        std::atomic<bool> fast_forward{false};
        std::mutex turn;
        ASSERT_FALSE(type_text(c.text, fast_forward, keyboard, turn, sleeps.sleep()).is_error())
            << c.text;
        EXPECT_EQ(keyboard.runs(), c.runs) << c.text;
        EXPECT_EQ(sleeps.pauses, c.pauses) << c.text;
        const auto events = kinds(keyboard);
        EXPECT_EQ(events.front(), Kind::Open);
        EXPECT_EQ(events.back(), Kind::Close);
    }
}

TEST(TypeText, EachRunIsToldWhatFollowsItInTheJob) {
    // The 23 x and the space before them make 24 characters, so this word is split into runs of 20
    // and 4, and what follows must be right in the middle of a word too.
    const std::string text = "안녕하세요 반갑습니다 " + std::string(23, 'x') + " 끝";
    testing::RecordingKeyboard keyboard;
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    ASSERT_FALSE(type_text(text, fast_forward, keyboard, turn, RecordedSleeps{}.sleep()).is_error());
    std::size_t typed = 0;
    for (const auto& event : keyboard.events()) {
        if (event.kind != Kind::Run)
            continue;
        // Counts bytes, as substr does, so the Korean characters of three bytes each cause no
        // shift.
        typed += event.text.size();
        EXPECT_EQ(event.following, text.substr(typed)) << event.text;
    }
    EXPECT_EQ(typed, text.size());
}

TEST(TypeText, FastForwardSendsTheRestAtOnce) {
    // Ten pieces; the flag is set while the third is being typed.
    const std::string text = "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9";
    testing::RecordingKeyboard keyboard;
    RecordedSleeps sleeps;
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    keyboard.on_run = [&](std::size_t index, const std::string&) {
        // Runs are counted from 0, so index 2 is " w2".
        if (index == 2)
            fast_forward = true;
    };
    // The rest, " w3" to " w9", is 7 × 3 = 21 characters, one too many for a single run, so the 9
    // goes alone.
    ASSERT_FALSE(type_text(text, fast_forward, keyboard, turn, sleeps.sleep()).is_error());
    // The third piece's pause is still taken, then one call types the seven left: 20
    // characters per run.
    EXPECT_EQ(keyboard.runs(),
              (std::vector<std::string>{"w0", " w1", " w2", " w3 w4 w5 w6 w7 w8 w", "9"}));
    EXPECT_EQ(sleeps.pauses, (std::vector<std::chrono::nanoseconds>{50ms, 50ms, 50ms}));
    EXPECT_EQ(keyboard.typed(), text);
}

TEST(TypeText, FastForwardAlreadySetTypesEverythingWithoutPauses) {
    testing::RecordingKeyboard keyboard;
    RecordedSleeps sleeps;
    std::atomic<bool> fast_forward{true};
    std::mutex turn;
    ASSERT_FALSE(type_text("one two three", fast_forward, keyboard, turn, sleeps.sleep()).is_error());
    EXPECT_EQ(keyboard.runs(), std::vector<std::string>{"one two three"});
    EXPECT_TRUE(sleeps.pauses.empty());
}

TEST(TypeText, OpenFailureTypesNothing) {
    testing::RecordingKeyboard keyboard;
    keyboard.open_error = "the application does not have the permission to simulate input";
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    auto typed = type_text("hello world", fast_forward, keyboard, turn);
    ASSERT_TRUE(typed.is_error());
    EXPECT_EQ(typed.error().message(),
              "the application does not have the permission to simulate input");
    EXPECT_TRUE(keyboard.runs().empty());
    // The turn is free again.
    EXPECT_TRUE(turn.try_lock());
    turn.unlock();
}

TEST(TypeText, FirstErrorEndsTheJob) {
    testing::RecordingKeyboard keyboard;
    // Counted from 0: " two" is recorded and then reported as failed, so it still shows up in the
    // runs, while " three" is never sent. The one pause is that after "one".
    keyboard.fail_at_run = 1;
    RecordedSleeps sleeps;
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    auto typed = type_text("one two three", fast_forward, keyboard, turn, sleeps.sleep());
    ASSERT_TRUE(typed.is_error());
    EXPECT_EQ(typed.error().message(), "failed creating event to enter the text");
    EXPECT_EQ(keyboard.runs(), (std::vector<std::string>{"one", " two"}));
    EXPECT_EQ(kinds(keyboard).back(), Kind::Close);
    EXPECT_EQ(sleeps.pauses.size(), 1u);
}

TEST(TypeText, TwoJobsStartedTogetherNeverInterleave) {
    testing::RecordingKeyboard keyboard;
    // Each run yields so that an unserialised pair of jobs would mix their keystrokes.
    keyboard.on_run = [](std::size_t, const std::string&) { std::this_thread::yield(); };
    const Sleep no_pause = [](std::chrono::nanoseconds) { std::this_thread::yield(); };
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    std::barrier start(2);
    // The barrier releases both threads together, so that they compete for the turn instead of
    // running one after the other by chance.
    auto job = [&](std::string text) {
        start.arrive_and_wait();
        ASSERT_FALSE(type_text(text, fast_forward, keyboard, turn, no_pause).is_error());
    };
    // Each job numbers its words and has its own letter, so a lost, doubled or foreign word would
    // show in the comparison at the end.
    std::string first, second;
    for (int i = 0; i < 200; ++i) {
        first += " a" + std::to_string(i);
        second += " b" + std::to_string(i);
    }
    std::thread a(job, first), b(job, second);
    a.join();
    b.join();

    const auto events = keyboard.events();
    ASSERT_EQ(events.front().kind, Kind::Open);
    // One open…close block per job, each from a single thread, typing its text whole.
    std::vector<std::string> jobs;
    std::thread::id owner;
    // An Open starts a new job and names its thread; the events up to the next Open must come from
    // that thread. If two jobs mixed, a foreign thread would appear inside a block.
    for (const auto& event : events) {
        if (event.kind == Kind::Open) {
            jobs.emplace_back();
            owner = event.thread;
        }
        EXPECT_EQ(event.thread, owner);
        if (event.kind == Kind::Run)
            jobs.back() += event.text;
    }
    ASSERT_EQ(jobs.size(), 2u);
    // Which thread gets the turn first is left to the scheduler, so both orders pass.
    EXPECT_TRUE((jobs[0] == first && jobs[1] == second) || (jobs[0] == second && jobs[1] == first));
}

// Sends the log to a fresh folder for each test: with XDG_STATE_HOME unset, it is found under HOME
// in .local/state/quillet.
class TypingJobLog : public ::testing::Test {
  protected:
    void SetUp() override {
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_STATE_HOME");
    }
    std::string app_log() const {
        std::ifstream in(m_home.path() / ".local" / "state" / "quillet" / "app.log");
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    testing::TempFolder m_home;
    testing::ScopedEnv m_env;
};

TEST_F(TypingJobLog, ErrorIsLoggedWithItsMessage) {
    testing::RecordingKeyboard keyboard;
    keyboard.open_error = "the application does not have the permission to simulate input";
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    run_typing_job("hello", fast_forward, keyboard, turn);
    EXPECT_NE(
        app_log().find(
            "] 타이핑 주입 실패: the application does not have the permission to simulate input\n"),
        std::string::npos)
        << app_log();
}

TEST_F(TypingJobLog, OutcomeTellsAJobThatNeededAnInputMethodFromOtherFailures) {
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    // The two failures both come from a keyboard that does not open and differ only in the
    // message, which decides the outcome. The cases share one turn, so each job must give it back,
    // failed or not, for the next to run.
    const std::pair<std::optional<std::string>, TypingOutcome> cases[] = {
        {std::nullopt, TypingOutcome::Typed},
        {"no connection could be established: (failed creating event source)", TypingOutcome::Failed},
        {platform::TEXT_NEEDS_INPUT_METHOD, TypingOutcome::NeedsInputMethod},
    };
    for (const auto& [error, outcome] : cases) {
        testing::RecordingKeyboard keyboard;
        keyboard.open_error = error;
        EXPECT_EQ(run_typing_job("안녕", fast_forward, keyboard, turn), outcome) << error.value_or("");
    }
}

TEST_F(TypingJobLog, CrashedJobIsLoggedAndReleasesTheLock) {
    testing::RecordingKeyboard keyboard;
    // The exception comes out of the keyboard in the middle of a job. run_typing_job has to catch
    // it and log its text, and the unwinding must still close the keyboard and free the turn.
    keyboard.on_run = [](std::size_t, const std::string&) {
        throw std::runtime_error("keyboard exploded");
    };
    std::atomic<bool> fast_forward{false};
    std::mutex turn;
    run_typing_job("hello world", fast_forward, keyboard, turn);
    EXPECT_NE(app_log().find("] 타이핑 스레드 실패: keyboard exploded\n"), std::string::npos)
        << app_log();
    EXPECT_EQ(kinds(keyboard).back(), Kind::Close);

    // A later job is not blocked by the one that crashed.
    testing::RecordingKeyboard next;
    ASSERT_FALSE(type_text("ok", fast_forward, next, turn).is_error());
    EXPECT_EQ(next.typed(), "ok");
}

}  // namespace
}  // namespace quillet::output
