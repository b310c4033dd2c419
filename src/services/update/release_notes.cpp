/*
 * Reads release notes as plain text: one check looks for the urgent marker at the start, and the
 * list builder cleans each line on its own.
 */
#include "services/update/release_notes.h"

#include "core/text.h"

namespace quillet::services::update {

namespace {

// Stops at the first space, so "** x" loses both stars but "- - x" keeps its second dash.
std::string_view without_bullets(std::string_view line) {
    static constexpr std::string_view BULLET = "•";
    for (;;) {
        if (line.starts_with('*') || line.starts_with('-'))
            line.remove_prefix(1);
        else if (line.starts_with(BULLET))
            line.remove_prefix(BULLET.size());
        else
            return line;
    }
}

}  // namespace

bool is_urgent(std::string_view notes) { return text::trim_start(notes).starts_with(URGENT_MARKER); }

std::vector<std::string> notes_list(std::string_view notes) {
    std::vector<std::string> list;
    while (!notes.empty()) {
        const auto end = notes.find('\n');
        std::string_view line = notes.substr(0, end);
        notes = end == std::string_view::npos ? std::string_view() : notes.substr(end + 1);
        if (line.ends_with('\r') && end != std::string_view::npos)
            line.remove_suffix(1);

        line = text::trim(line);
        // Markers go before bullets, since they are expected in front; a line left empty
        // afterwards is dropped.
        while (line.starts_with(URGENT_MARKER))
            line = text::trim(line.substr(URGENT_MARKER.size()));
        line = text::trim(without_bullets(line));
        if (!line.empty())
            list.emplace_back(line);
    }
    return list;
}

}  // namespace quillet::services::update
