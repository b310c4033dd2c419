#pragma once

#include <string_view>

namespace quillet::platform::linux_desktop::input_method {

// Whether the text an application reports around its cursor (`surrounding`, UTF-8, with the
// cursor's offset) shows `commit` just before the cursor: the application has applied it. The
// line the commit leaves the cursor on must be there; applications report that line, some the
// lines above too, and may cut it short at its start. Offsets are meant in characters, but some
// applications pass on bytes or UTF-16 units: any of the three that shows the commit counts.
[[nodiscard]] bool shows_commit(std::string_view surrounding, unsigned cursor,
                                std::string_view commit);

}  // namespace quillet::platform::linux_desktop::input_method
