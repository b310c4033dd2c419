#pragma once

#include <filesystem>
#include <optional>

namespace quillet::platform::linux_desktop::input_method {

class IbusBus;

// Where a running job notes the user's engine, one note per daemon (they are per display);
// gone once the job has ended. Nothing when there is no private runtime folder.
[[nodiscard]] std::optional<std::filesystem::path> interrupted_job_note();

// The user's engine from the note (if there is one), selected again if the daemon has none
// selected or still ours; the note goes once that is done (or was not needed).
void restore_noted_engine(IbusBus& bus, const std::filesystem::path& note);

}  // namespace quillet::platform::linux_desktop::input_method
