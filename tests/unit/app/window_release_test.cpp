/*
 * Tests when a hidden window is given up, first as a pure decision over a few facts, then through
 * the releaser that schedules its own checks. Time is simulated: the releaser reads a clock the
 * fixture owns and puts its checks in a queue, and advancing the clock runs whatever falls due.
 * Hours therefore pass instantly, and both sides of a deadline can be tested to the second. In
 * most tests a window is shown or hidden on the fake shell and the releaser is then told by a
 * touch, in that order.
 */
#include "app/window_release.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/fake_shell.h"

namespace quillet::app {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(WindowRelease, DecisionTable) {
    struct Case {
        const char* name;
        ReleaseFacts facts;
        ReleaseDecision expected;
    };
    // All cases use a delay of 20 s. A window on screen or in a session counts as in use and is
    // looked at again after a full delay, however long it has been idle. Unsaved edits keep a
    // hidden window with no further check. Otherwise idle time decides: exactly 20 s is enough,
    // while 15 s asks for another look in the remaining 5 s.
    const Case cases[] = {
        {"gone already", {.exists = false, .idle_for = 99s}, {ReleaseVerdict::Keep}},
        {"hidden long enough", {.exists = true, .idle_for = 20s}, {ReleaseVerdict::Release}},
        {"hidden longer", {.exists = true, .idle_for = 3600s}, {ReleaseVerdict::Release}},
        {"hidden too briefly", {.exists = true, .idle_for = 15s}, {ReleaseVerdict::CheckLater, 5s}},
        {"just hidden", {.exists = true, .idle_for = 0ms}, {ReleaseVerdict::CheckLater, 20s}},
        {"on screen",
         {.exists = true, .visible = true, .idle_for = 99s},
         {ReleaseVerdict::InUse, 20s}},
        {"session running",
         {.exists = true, .in_use = true, .idle_for = 99s},
         {ReleaseVerdict::InUse, 20s}},
        {"session running, hidden briefly",
         {.exists = true, .in_use = true, .idle_for = 1s},
         {ReleaseVerdict::InUse, 20s}},
        {"unsaved edits",
         {.exists = true, .unsaved_edits = true, .idle_for = 3600s},
         {ReleaseVerdict::Keep}},
        {"unsaved edits on screen",
         {.exists = true, .visible = true, .unsaved_edits = true, .idle_for = 99s},
         {ReleaseVerdict::InUse, 20s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_release(c.facts, 20s), c.expected) << c.name;
}

// The text is a whole number of seconds from 0 to 86400, one day, and the result is in
// milliseconds. Signs, fractions, units, leading blanks and numbers too large to hold give no
// value, just as an unset variable does.
TEST(WindowRelease, DelayFromTheEnvironment) {
    EXPECT_EQ(release_delay_from("2"), milliseconds(2000));
    EXPECT_EQ(release_delay_from("0"), milliseconds(0));
    EXPECT_EQ(release_delay_from("86400"), milliseconds(86'400'000));
    for (const char* bad : {"", "-1", "1.5", "2s", " 2", "86401", "99999999999999999999"})
        EXPECT_EQ(release_delay_from(bad), std::nullopt) << bad;
    EXPECT_EQ(release_delay_from(nullptr), std::nullopt);
}

// The releaser against a fake shell, a fake clock and a queue of scheduled checks that the
// test runs when their time has come.
class Releaser : public ::testing::Test {
  protected:
    struct Scheduled {
        // A point on the simulated clock, not a waiting time, so entries queued at different
        // moments can be compared.
        clock::Instant due;
        std::function<void()> task;
    };

    void SetUp() override {
        // The overlay has a probe that reports a running session, and the other window has none.
        // One starts hidden and the other is created without asking for that.
        m_releaser.watch("overlay", 20s, [this] { return m_session_running; });
        m_releaser.watch("main", 60s);
        ASSERT_TRUE(m_shell.create_window({.label = "overlay", .visible = false}).has_value());
        ASSERT_TRUE(m_shell.create_window({.label = "main"}).has_value());
    }

    // Moves the clock on, running every check that falls due on the way, in order.
    void advance(milliseconds by) {
        // Fixed at the start, because the loop below moves the clock itself.
        const clock::Instant until = m_now + by;
        for (;;) {
            // The search is repeated on every round, since a check that has just run may have
            // queued another that also falls due before the end. A check due exactly at the end
            // still runs.
            auto next =
                std::min_element(m_scheduled.begin(), m_scheduled.end(),
                                 [](const auto& a, const auto& b) { return a.due < b.due; });
            if (next == m_scheduled.end() || next->due > until)
                break;
            // The clock stands at the due time while the check runs, so the idle time it sees and
            // the next deadline it sets are exact.
            m_now = next->due;
            // Taken out of the queue before it runs: the check may add a new entry, and growing
            // the deque would invalidate the iterator.
            auto task = std::move(next->task);
            m_scheduled.erase(next);
            task();
        }
        m_now = until;
    }

    [[nodiscard]] bool released(const std::string& label) const {
        return !m_shell.has_window(label);
    }

    testing::FakeShell m_shell;
    clock::Instant m_now{};
    std::deque<Scheduled> m_scheduled;
    bool m_session_running = false;
    // Declared last because its functions use the clock and the queue above.
    WindowReleaser m_releaser{m_shell,
                              [this](milliseconds wait, std::function<void()> task) {
                                  m_scheduled.push_back({m_now + wait, std::move(task)});
                              },
                              [this] { return m_now; }};
};

// The session ends at 95 s and the touch restarts the wait there, so the window is still present
// at 114 s and gone at 115 s.
TEST_F(Releaser, IndicatorGoesTheDelayAfterTheSessionEndedAndNotBefore) {
    m_session_running = true;
    m_releaser.touch("overlay");  // the session shows it
    advance(95s);
    EXPECT_FALSE(released("overlay")) << "never during a session";
    m_session_running = false;
    m_releaser.touch("overlay");  // the session ended and hid it
    advance(19s);
    EXPECT_FALSE(released("overlay"));
    advance(1s);
    EXPECT_TRUE(released("overlay"));
    EXPECT_TRUE(m_scheduled.empty()) << "nothing wakes once it is gone";
}

// Each pause lasts 15 s, short of the 20 s delay, so five rounds in a row never release the
// window. The 5 s after the loop complete the last pause.
TEST_F(Releaser, BackToBackSessionsKeepTheIndicator) {
    for (int session = 0; session < 5; ++session) {
        m_session_running = true;
        m_releaser.touch("overlay");
        advance(10s);
        m_session_running = false;
        m_releaser.touch("overlay");
        advance(15s);
    }
    EXPECT_FALSE(released("overlay"));
    advance(5s);
    EXPECT_TRUE(released("overlay"));
}

// The check at 20 s finds the session running and counts that as use, so the wait starts over from
// there: still present at 39 s, gone at 40 s.
TEST_F(Releaser, SessionStillRunningWhenTheCheckComesWithoutItsEndBeingTold) {
    m_session_running = true;
    m_releaser.touch("overlay");
    advance(20s);
    m_session_running = false;  // ended; the hook that touches the window did not run
    advance(19s);
    EXPECT_FALSE(released("overlay")) << "the running session counted as use at the last check";
    advance(1s);
    EXPECT_TRUE(released("overlay"));
}

TEST_F(Releaser, VisibleWindowIsKeptAndGoesADelayAfterItHid) {
    m_releaser.touch("main");
    advance(600s);
    EXPECT_FALSE(released("main"));
    ASSERT_TRUE(m_shell.hide_window("main").has_value());
    m_releaser.touch("main");  // closing hides it
    advance(59s);
    EXPECT_FALSE(released("main"));
    advance(1s);
    EXPECT_TRUE(released("main"));
}

// Keeping the window ends its checks, so clearing the mark has to start a new one. The wait counts
// from that moment: after an hour hidden the window still stays for another 60 s.
TEST_F(Releaser, UnsavedEditsKeepTheHiddenSettingsWindowUntilSaved) {
    m_releaser.touch("main");
    m_releaser.set_unsaved_edits("main", true);
    ASSERT_TRUE(m_shell.hide_window("main").has_value());
    m_releaser.touch("main");
    advance(3600s);
    EXPECT_FALSE(released("main")) << "its edits must still be there when it is shown again";
    EXPECT_TRUE(m_scheduled.empty()) << "a kept window does not keep waking the program";

    m_releaser.set_unsaved_edits("main", false);  // saved (the page then hides itself)
    advance(59s);
    EXPECT_FALSE(released("main"));
    advance(1s);
    EXPECT_TRUE(released("main"));
    EXPECT_FALSE(m_releaser.has_unsaved_edits("main"));
}

// Hidden for only half of its 60 s, then shown again; the earlier hiding must not count once the
// window is back on screen.
TEST_F(Releaser, WindowShownAgainBeforeTheCheckIsKept) {
    ASSERT_TRUE(m_shell.hide_window("main").has_value());
    m_releaser.touch("main");
    advance(30s);
    ASSERT_TRUE(m_shell.show_window("main").has_value());
    m_releaser.touch("main");
    advance(120s);
    EXPECT_FALSE(released("main"));
}

TEST_F(Releaser, ReleasedWindowCanBeCreatedAndReleasedAgain) {
    ASSERT_TRUE(m_shell.hide_window("overlay").has_value());
    m_releaser.touch("overlay");
    advance(20s);
    ASSERT_TRUE(released("overlay"));
    // The label is still watched after the release, so the new window needs no second call to
    // watch.
    ASSERT_TRUE(m_shell.create_window({.label = "overlay", .visible = true}).has_value());
    m_releaser.touch("overlay");
    advance(40s);
    EXPECT_FALSE(released("overlay"));
    // No touch follows this hiding. The check at 40 s saw the window on screen and restarted the
    // wait, so 20 s more are enough.
    ASSERT_TRUE(m_shell.hide_window("overlay").has_value());
    advance(20s);
    EXPECT_TRUE(released("overlay"));
    EXPECT_TRUE(released("overlay") && !released("main")) << "each window on its own";
}

// A label that was never passed to watch is ignored by both calls: the hidden window survives an
// hour and its unsaved mark is not even stored.
TEST_F(Releaser, UnwatchedLabelsAreLeftAlone) {
    ASSERT_TRUE(m_shell.create_window({.label = "other", .visible = false}).has_value());
    m_releaser.touch("other");
    m_releaser.set_unsaved_edits("other", true);
    advance(3600s);
    EXPECT_FALSE(released("other"));
    EXPECT_FALSE(m_releaser.has_unsaved_edits("other"));
}

}  // namespace
}  // namespace quillet::app
