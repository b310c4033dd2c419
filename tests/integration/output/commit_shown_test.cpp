/*
 * Runs one table of reported text, cursor and commit through shows_commit, which has to tell from
 * these alone whether the application already shows the committed text.
 */
#include <gtest/gtest.h>

#include "platform/linux/input_method/commit_shown.h"

namespace quillet::platform::linux_desktop::input_method {
namespace {

struct Case {
    const char* what;
    const char* surrounding;
    // Carries no unit: the end of " 나다" in "가 나다 라" is 4 in characters but 10 in bytes, and a row
    // may use either, or UTF-16 units.
    unsigned cursor;
    const char* commit;
    // Also true where the report holds just the commit's tail, as "다" does for " 나다".
    bool shown;
};

// "한" is 3 bytes and one UTF-16 unit, "😀" 4 bytes and two units.
constexpr Case CASES[] = {
    {"at the line's end", "Quillet 버전은", 11, " 버전은", true},
    {"not yet applied", "Quillet", 7, " 버전은", false},
    {"the same word again, applied", "말 말", 3, " 말", true},
    {"before text after the cursor, in characters", "가 나다 라", 4, " 나다", true},
    {"the same in bytes", "가 나다 라", 10, " 나다", true},
    {"the same in UTF-16 units, past an emoji", "😀 나다 라", 5, " 나다", true},
    {"other text after the commit, before the cursor", "가 나다 라", 6, " 나다", false},
    {"a line cut short at its start", "다", 1, " 나다", true},
    {"nothing reported", "", 0, "나다", false},
    {"a new line, empty", "", 0, "끝.\n", true},
    {"a new line begun", "next", 4, "\nnext", true},
    {"the lines above reported too", "old\nnext", 8, "\nnext", true},
    {"the line before the break is not the new line", "old next", 8, "\nnext", false},
    {"the old line where a new one should be", "끝.", 2, "끝.\n", false},
    {"a cursor past the text", "abc", 9, "abc", false},
};

TEST(CommitShown, ReadsTheTextBeforeTheCursorInEveryUnitApplicationsUse) {
    // EXPECT_EQ lets the remaining rows run after a mismatch, so `what` is needed to tell which
    // row failed.
    for (const Case& c : CASES)
        EXPECT_EQ(shows_commit(c.surrounding, c.cursor, c.commit), c.shown) << c.what;
}

}  // namespace
}  // namespace quillet::platform::linux_desktop::input_method
