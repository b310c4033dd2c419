/*
 * Checks that each pass over a set of sources is a rotation of their declared order, first for
 * given starting points and then for randomly chosen ones.
 */
#include "core/fair_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace quillet {
namespace {

// The values 0, 1 and 2 double as starting indexes below, so they must follow the declared order.
enum class Source : std::uint8_t { A, B, C };
using Order = std::array<Source, 3>;

TEST(FairOrder, EveryPassVisitsEachSourceOnceInTurn) {
    struct Case {
        std::size_t first;
        Order expected;
    };
    constexpr Case cases[] = {
        {0, {Source::A, Source::B, Source::C}},
        {1, {Source::B, Source::C, Source::A}},
        {2, {Source::C, Source::A, Source::B}},
        {5, {Source::C, Source::A, Source::B}},
    };
    // A start beyond the end wraps round: 5 modulo 3 is 2, which gives C, A, B.
    for (const auto& c : cases)
        EXPECT_EQ((sources_from<Source, 3>(c.first)), c.expected) << c.first;

    // The random start still gives a rotation, and over many passes every start comes up.
    FairOrder<Source, 3> order;
    bool started_at[3] = {};
    for (int pass = 0; pass < 300; ++pass) {
        const Order visited = order.next_pass();
        const auto first = static_cast<std::size_t>(visited[0]);
        // The first source visited fixes the rest, so rebuilding the rotation from it checks the
        // whole pass.
        ASSERT_EQ(visited, (sources_from<Source, 3>(first)));
        started_at[first] = true;
    }
    EXPECT_TRUE(
        std::all_of(std::begin(started_at), std::end(started_at), [](bool seen) { return seen; }));
}

}  // namespace
}  // namespace quillet
