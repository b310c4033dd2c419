/*
 * Checks the rules that turn a length of silence into an indicator state, a hibernation request
 * and finally the end of the session. One function maps milliseconds to a view; the round function
 * compares that view with the last one and keeps the hibernation start in a state object carried
 * between rounds. The tests pass in the time and the hibernation flag themselves, so ten minutes
 * of waiting run without any delay.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dictation/silence_rules.h"

namespace quillet::dictation {
namespace {

using namespace std::chrono_literals;

TEST(SilenceView, CountsDownOverTheLastFiveSeconds) {
    struct Case {
        std::uint64_t silence_ms;
        SilenceState state;
        int seconds_left;
    };
    // The seconds left are rounded up: 25,999 ms leaves 4.001 s and shows 5, while 26,000 ms shows
    // 4. The countdown never shows 0, because 30,000 ms is already waiting. Outside the countdown
    // the number is -1.
    const Case cases[] = {
        {0, SilenceState::Active, -1},       {24'999, SilenceState::Active, -1},
        {25'000, SilenceState::Counting, 5}, {25'999, SilenceState::Counting, 5},
        {26'000, SilenceState::Counting, 4}, {28'999, SilenceState::Counting, 2},
        {29'000, SilenceState::Counting, 1}, {29'999, SilenceState::Counting, 1},
        {30'000, SilenceState::Waiting, -1}, {10'000'000, SilenceState::Waiting, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(silence_view(c.silence_ms), (SilenceView{c.state, c.seconds_left}))
            << c.silence_ms;
    }
    EXPECT_EQ(silence_key({SilenceState::Counting, 5}), "counting:5");
    EXPECT_EQ(silence_key({SilenceState::Waiting, -1}), "waiting:-1");
    EXPECT_EQ(silence_key({SilenceState::Active, -1}), "active:-1");
}

// What one monitor round did, in a form easy to compare.
struct Observed {
    std::string key;
    bool emitted;
    bool requested;
    bool ended;
    std::vector<std::string> logs;

    bool operator==(const Observed&) const = default;
};

// Lets GoogleTest print a readable line when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Observed& o) {
    out << o.key << (o.emitted ? " emitted" : "") << (o.requested ? " requested" : "")
        << (o.ended ? " ended" : "");
    for (const auto& line : o.logs)
        out << " [" << line << "]";
    return out;
}

// Runs rounds every 500 ms from a session start with no speech at all, keeping
// the hibernation request as the monitor (and nobody else) sets it.
class SilentSession {
  public:
    // Without any speech, the silence is as long as the session, so one value serves as both the
    // silence and the clock.
    Observed round_at(std::chrono::milliseconds since_start) {
        auto round = silence_round(m_state, static_cast<std::uint64_t>(since_start.count()),
                                   m_hibernating, m_origin + since_start);
        // The flag is set after the round, so the round that makes the request still sees it as
        // false and the next one sees it as true.
        if (round.request_hibernation)
            m_hibernating = true;
        return {silence_key(round.view), round.view_changed, round.request_hibernation,
                round.idle_end, round.log_lines};
    }

  private:
    SilenceMonitorState m_state;
    bool m_hibernating = false;
    // Any origin will do, since the rounds differ only by their offsets from it.
    clock::Instant m_origin{};
};

TEST(SilenceRound, SilenceFromTheStartCountsDownHibernatesAndEndsTenMinutesLater) {
    SilentSession session;
    std::vector<Observed> changes;
    std::vector<std::chrono::milliseconds> change_times;
    std::chrono::milliseconds ended_at{0};
    // Runs past the expected end at 630 s, so a late end shows up as a wrong time. If the session
    // never ended, the time would stay 0.
    for (auto t = 500ms; t <= 700s; t += 500ms) {
        Observed observed = session.round_at(t);
        if (observed.emitted) {
            changes.push_back(observed);
            change_times.push_back(t);
        } else {
            // A round that does not change the view must log nothing, except the one that ends the
            // session.
            EXPECT_TRUE(observed.logs.empty() || observed.ended) << t.count();
        }
        if (observed.ended) {
            ended_at = t;
            break;
        }
    }
    // The first round counts as a change because no view was shown before it. The request comes
    // only with the switch to waiting, and the final round is absent because its view stays the
    // same.
    const std::vector<Observed> expected = {
        {"active:-1", true, false, false, {}},
        {"counting:5", true, false, false, {}},
        {"counting:4", true, false, false, {}},
        {"counting:3", true, false, false, {}},
        {"counting:2", true, false, false, {}},
        {"counting:1", true, false, false, {}},
        {"waiting:-1", true, true, false, {"무음 30초 — 하이버네이션 요청"}},
    };
    EXPECT_EQ(changes, expected);
    EXPECT_EQ(change_times,
              (std::vector<std::chrono::milliseconds>{500ms, 25s, 26s, 27s, 28s, 29s, 30s}));
    // The request at 30 s plus ten minutes of waiting.
    EXPECT_EQ(ended_at, 630s);
}

TEST(SilenceRound, IdleEndIsLoggedOnce) {
    SilenceMonitorState state;
    const clock::Instant origin{};
    (void)silence_round(state, 30'000, false, origin + 30s);
    // The silence is given as 0 here, yet the session keeps waiting: while the flag is set, the
    // time since hibernation began decides. At 629.5 s that is 599.5 s, half a second short.
    auto before = silence_round(state, 0, true, origin + 629'500ms);
    EXPECT_FALSE(before.idle_end);
    auto end = silence_round(state, 0, true, origin + 630s);
    EXPECT_TRUE(end.idle_end);
    EXPECT_FALSE(end.view_changed);
    EXPECT_EQ(end.log_lines, (std::vector<std::string>{"대기 10분 경과 — 세션 종료"}));
}

TEST(SilenceRound, HibernationRequestedElsewhereIsLoggedAndTimedFromHere) {
    SilenceMonitorState state;
    const clock::Instant origin{};
    auto active = silence_round(state, 1'000, false, origin + 1s);
    EXPECT_EQ(silence_key(active.view), "active:-1");
    // The flag arrives already set although the silence is only 1.5 s. The view follows the flag,
    // and no request is made because hibernation is already under way.
    auto waiting = silence_round(state, 1'500, true, origin + 1'500ms);
    EXPECT_EQ(silence_key(waiting.view), "waiting:-1");
    EXPECT_TRUE(waiting.view_changed);
    EXPECT_FALSE(waiting.request_hibernation);
    EXPECT_EQ(waiting.log_lines, (std::vector<std::string>{"하이버네이션 시작 — 대기(연결 접힘)"}));
    // The next round with the same flag stays quiet, so the start is logged once.
    auto again = silence_round(state, 2'000, true, origin + 2s);
    EXPECT_TRUE(again.log_lines.empty());
    EXPECT_FALSE(again.view_changed);
    // Ten minutes after 1.5 s, the round in which the flag was first seen.
    EXPECT_TRUE(silence_round(state, 0, true, origin + 601'500ms).idle_end);
}

TEST(SilenceRound, SpeechDuringHibernationGoesBackToActiveAndClearsTheStart) {
    // The supervisor clears the flag at wake-up; the next round shows "active".
    SilenceMonitorState state;
    const clock::Instant origin{};
    (void)silence_round(state, 30'000, false, origin + 30s);
    // The flag is off again and the silence is short, so the view leaves waiting and the stored
    // start must be dropped.
    auto woke = silence_round(state, 100, false, origin + 400s);
    EXPECT_EQ(silence_key(woke.view), "active:-1");
    EXPECT_TRUE(woke.view_changed);
    EXPECT_FALSE(state.hibernation_start);
    // A new hibernation counts its ten minutes from its own start.
    (void)silence_round(state, 30'000, false, origin + 500s);
    // The second hibernation starts at 500 s and ends at 1,100 s. Had the first start at 30 s been
    // kept, this round at 1,099.5 s would already end the session.
    EXPECT_FALSE(silence_round(state, 0, true, origin + 1'099'500ms).idle_end);
    EXPECT_TRUE(silence_round(state, 0, true, origin + 1'100s).idle_end);
}

}  // namespace
}  // namespace quillet::dictation
