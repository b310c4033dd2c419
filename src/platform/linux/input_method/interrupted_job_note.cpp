/*
 * Names the note file and acts on it: a noted engine is selected only when this would not replace
 * another engine already in use, and the note outlives a failed attempt.
 */
#include "platform/linux/input_method/interrupted_job_note.h"

#include <ibus.h>

#include <string>
#include <system_error>

#include "platform/linux/input_method/ibus_bus.h"
#include "platform/linux/input_method/ibus_daemon.h"
#include "platform/linux/runtime_folder.h"
#include "settings/private_file.h"

namespace quillet::platform::linux_desktop::input_method {

std::optional<std::filesystem::path> interrupted_job_note() {
    auto folder = private_runtime_folder();
    const char* socket = ibus_get_socket_path();
    if (folder.is_error() || !socket)
        return std::nullopt;
    // Only the socket path's last component is used, so its slashes add no folders: /a/b/x-0 gives
    // ibus-engine-to-restore-x-0.
    return folder.value() /
           ("ibus-engine-to-restore-" + std::filesystem::path(socket).filename().string());
}

void restore_noted_engine(IbusBus& bus, const std::filesystem::path& note) {
    auto noted = settings::private_file::read_all(note);
    if (noted.is_error())
        return;
    const std::string engine = noted.value();
    const std::string current = selected_engine(bus);
    // With any other engine current, or an empty note, nothing is selected and the note is just
    // removed.
    if (!engine.empty() && (current.empty() || current == ENGINE_NAME)) {
        if (select_engine(bus, engine).is_error())
            return;  // tried again next time
    }
    // With an error_code, a failed removal does not throw.
    std::error_code ignored;
    std::filesystem::remove(note, ignored);
}

}  // namespace quillet::platform::linux_desktop::input_method
