/*
 * Finds the desktop entry of a running process by trying three sources in order, stopping at the
 * first id or file that GIO can load. What the process environment says comes first, then the
 * names of its systemd units, then the file name of its executable. The two parsers work on text
 * already read from /proc, so they need no live process. A source that cannot be read or leads to
 * no entry just hands over to the next.
 */
#include "platform/linux/process_desktop_entry.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillet::platform::linux_desktop {

namespace {

// Read to the end through iterators because files in /proc report a size of zero. One that cannot
// be opened gives an empty string, which both parsers turn into no result.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// systemd's escaping of unit names: "\x2d" and its kind back to the character.
std::string unescape_unit(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs all four characters, so a cut-off or malformed escape is copied as it stands.
        // "a\x2db" gives "a-b": 2d is read as 45, and i skips the three characters after the
        // backslash.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            plain.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            plain.push_back(text[i]);
        }
    }
    return plain;
}

OwnedObject<GDesktopAppInfo> entry_by_id(const std::string& id) {
    if (id.empty())
        return OwnedObject<GDesktopAppInfo>(nullptr);
    return OwnedObject<GDesktopAppInfo>(g_desktop_app_info_new((id + ".desktop").c_str()));
}

}  // namespace

// The two variables may come in either order, so the decision waits until the whole block is read.
std::optional<std::string> launched_desktop_file(std::string_view environ, unsigned pid) {
    std::optional<std::string> file;
    bool own = false;
    while (!environ.empty()) {
        const auto end = environ.find('\0');
        const std::string_view variable = environ.substr(0, end);
        if (variable.starts_with("GIO_LAUNCHED_DESKTOP_FILE="))
            file = std::string(variable.substr(26));
        else if (variable.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID="))
            own = variable.substr(30) == std::to_string(pid);
        environ = end == std::string_view::npos ? std::string_view{} : environ.substr(end + 1);
    }
    if (!own || !file || file->empty())
        return std::nullopt;
    return file;
}

std::vector<std::string> scope_desktop_ids(std::string_view cgroup) {
    std::vector<std::string> ids;
    std::istringstream lines{std::string(cgroup)};
    for (std::string line; std::getline(lines, line);) {
        // "0::/user.slice/…/app-gnome-org.gnome.TextEditor-1234.scope"
        std::string_view unit(line);
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole line.
        unit = unit.substr(unit.rfind('/') + 1);
        if (!unit.starts_with("app-"))
            continue;
        unit.remove_prefix(4);
        if (unit.ends_with(".scope")) {
            unit.remove_suffix(6);
            const auto dash = unit.rfind('-');  // the random part
            if (dash == std::string_view::npos)
                continue;
            unit = unit.substr(0, dash);
        } else if (unit.ends_with(".service")) {
            unit.remove_suffix(8);
            if (const auto at = unit.find('@'); at != std::string_view::npos)
                unit = unit.substr(0, at);
        } else {
            continue;
        }
        // Without a launcher part first when there is one ("gnome-…", "kde-…"): ids rarely
        // contain an unescaped dash, launchers never a dot.
        if (const auto dash = unit.find('-'); dash != std::string_view::npos &&
                                              unit.substr(0, dash).find('.') == std::string_view::npos)
            ids.push_back(unescape_unit(unit.substr(dash + 1)));
        // Unescaping follows the split, so an escaped dash inside an id is never taken for a
        // separator.
        ids.push_back(unescape_unit(unit));
    }
    return ids;
}

OwnedObject<GDesktopAppInfo> process_desktop_entry(unsigned pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (const auto file = launched_desktop_file(read_file(proc + "/environ"), pid)) {
        if (OwnedObject<GDesktopAppInfo> entry(g_desktop_app_info_new_from_filename(file->c_str())); entry)
            return entry;
    }
    for (const auto& id : scope_desktop_ids(read_file(proc + "/cgroup"))) {
        if (auto entry = entry_by_id(id))
            return entry;
    }
    std::error_code failed;
    const auto executable = std::filesystem::read_symlink(proc + "/exe", failed);
    if (!failed)
        return entry_by_id(executable.filename().string());
    return OwnedObject<GDesktopAppInfo>(nullptr);
}

}  // namespace quillet::platform::linux_desktop
