/*
 * Checks which symbols a SpareKeyTable holds, and at which positions, after a sequence of place()
 * calls. Each place() call takes the symbols a run needs and those that follow it, and returns the
 * keys whose symbols changed; find() and occupied_keys() then show the outcome. Within a test the
 * calls build on one another, since the earlier order of use decides what is displaced.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/spare_key_table.h"

namespace quillet::platform::linux_desktop {
namespace {

using Symbols = std::vector<SpareKeyTable::Symbol>;
using Keys = std::vector<std::size_t>;

TEST(SpareKeyTable, PlacesOnceAndKeepsSymbolsFromRunToRun) {
    SpareKeyTable table(3);  // six places
    // 101 and 102 fill key 0 and 103 takes the first place of key 1, so the third key is not
    // reported.
    EXPECT_EQ(table.place(Symbols{101, 102, 103}, Symbols{}), (Keys{0, 1}));
    EXPECT_EQ(table.find(101), (SpareKeyTable::Position{0, 0}));
    EXPECT_EQ(table.find(102), (SpareKeyTable::Position{0, 1}));
    EXPECT_EQ(table.find(103), (SpareKeyTable::Position{1, 0}));
    // Everything in place: no change at all.
    EXPECT_TRUE(table.place(Symbols{103, 101}, Symbols{102}).empty());
    EXPECT_EQ(table.occupied_keys(), (Keys{0, 1}));
}

TEST(SpareKeyTable, FillsFreePlacesWithWhatFollows) {
    SpareKeyTable table(2);
    // Four places for six symbols: the needed 1 goes in first, then 2, 3 and 4 in their order. 5
    // finds no free place and displaces nothing.
    EXPECT_EQ(table.place(Symbols{1}, Symbols{2, 3, 4, 5, 6}), (Keys{0, 1}));
    for (auto symbol : {1, 2, 3, 4})
        EXPECT_TRUE(table.find(symbol)) << symbol;
    EXPECT_FALSE(table.find(5));
}

TEST(SpareKeyTable, DisplacesTheLeastRecentlyUsedButNeverWhatIsNeeded) {
    SpareKeyTable table(2);
    (void)table.place(Symbols{1, 2, 3, 4}, Symbols{});
    // 1 and 3 become newer than 2 and 4, so 5 takes the place of 2 at {0, 1} and 6 then that of 4
    // at {1, 1}.
    table.use(1);
    table.use(3);
    // 2 is the oldest, then 4.
    EXPECT_EQ(table.place(Symbols{5}, Symbols{}), (Keys{0}));
    EXPECT_EQ(table.find(5), (SpareKeyTable::Position{0, 1}));
    (void)table.place(Symbols{6}, Symbols{});
    EXPECT_EQ(table.find(6), (SpareKeyTable::Position{1, 1}));
    // A full table of symbols wanted later still yields to what the run needs now.
    (void)table.place(Symbols{7, 8}, Symbols{1, 3, 5, 6});
    EXPECT_TRUE(table.find(7));
    EXPECT_TRUE(table.find(8));
    // What follows never displaces the run's own symbols.
    (void)table.place(Symbols{7, 8, 1, 3}, Symbols{9, 10});
    for (auto symbol : {7, 8, 1, 3})
        EXPECT_TRUE(table.find(symbol)) << symbol;
}

TEST(SpareKeyTable, NoKeysMeansNoPlaces) {
    SpareKeyTable table(0);
    EXPECT_EQ(table.capacity(), 0u);
    EXPECT_TRUE(table.place(Symbols{1}, Symbols{2}).empty());
    EXPECT_FALSE(table.find(1));
}

TEST(SpareKeyTable, ClearEmptiesEveryKey) {
    SpareKeyTable table(2);
    (void)table.place(Symbols{1, 2, 3}, Symbols{});
    table.clear();
    EXPECT_TRUE(table.occupied_keys().empty());
    EXPECT_FALSE(table.find(1));
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
