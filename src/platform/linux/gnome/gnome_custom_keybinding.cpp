/*
 * Stores the hotkey in GSettings as a custom GNOME shortcut that runs a command. Registration
 * parses the accelerator, searches GNOME's other shortcuts for the same keys, then writes the
 * entry's values and adds its path to the media-keys list. Unregistering takes the path off that
 * list and resets the values. create() has to succeed first, because the later steps open both
 * media-keys schemas without checking for them again.
 */
#include "platform/linux/gnome/gnome_custom_keybinding.h"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "input/accelerator.h"
#include "platform/linux/gnome/gnome_accelerator.h"
#include "platform/linux/gobject_owner.h"
#include "platform/linux/running_executable.h"

namespace quillet::platform::linux_desktop::gnome {

namespace {

constexpr const char* MEDIA_KEYS = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* CUSTOM_KEYBINDING =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* CUSTOM_LIST = "custom-keybindings";
constexpr const char* ENTRY_NAME = "Quillet";

// Where GNOME keeps the keys of its own shortcuts: window manager, shell, compositor, and the
// media keys (each key a list of accelerators, or one).
constexpr const char* SHORTCUT_SCHEMAS[] = {
    "org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings",
    "org.gnome.mutter.keybindings",     "org.gnome.mutter.wayland.keybindings",
    MEDIA_KEYS,
};

Error register_failed(Error cause) {
    return Error(std::string(REGISTER_SHORTCUT_FAILED), std::move(cause));
}

// g_settings_new aborts the process when a schema is missing, so optional schemas are looked up
// here first. TRUE extends the search to the parent schema sources.
bool schema_installed(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema)
        return false;
    g_settings_schema_unref(schema);
    return true;
}

// Copies the strings so that the GLib array can be freed before returning.
std::vector<std::string> string_list(GSettings* settings, const char* key) {
    std::vector<std::string> values;
    gchar** raw = g_settings_get_strv(settings, key);
    for (gchar** item = raw; item && *item; ++item)
        values.emplace_back(*item);
    g_strfreev(raw);
    return values;
}

void set_string_list(GSettings* settings, const char* key, const std::vector<std::string>& values) {
    // These pointers borrow from `values`; GLib expects a null at the end, so an empty vector is
    // written as an empty list.
    std::vector<const gchar*> raw;
    for (const auto& value : values)
        raw.push_back(value.c_str());
    raw.push_back(nullptr);
    g_settings_set_strv(settings, key, raw.data());
}

// This schema has no path of its own, as many entries share it; the path selects which entry is
// read or written.
OwnedObject<GSettings> custom_entry(const std::string& path) {
    return OwnedObject<GSettings>(g_settings_new_with_path(CUSTOM_KEYBINDING, path.c_str()));
}

// The GNOME shortcut that already uses the keys, by the name its settings give it.
std::optional<std::string> shortcut_using(const std::string& accelerator) {
    OwnedObject<GSettings> media_keys(g_settings_new(MEDIA_KEYS));
    for (const auto& path : string_list(media_keys.get(), CUSTOM_LIST)) {
        // Our own entry must not count as a conflict, or registering the same keys a second time
        // would be refused.
        if (path == GnomeCustomKeybinding::ENTRY_PATH)
            continue;
        auto entry = custom_entry(path);
        OwnedChars binding(g_settings_get_string(entry.get(), "binding"));
        if (binding && same_gnome_accelerator(binding.get(), accelerator)) {
            OwnedChars name(g_settings_get_string(entry.get(), "name"));
            // An entry with an empty or missing name is reported by its settings path.
            return std::string(name && *name.get() ? name.get() : path.c_str());
        }
    }
    for (const char* id : SHORTCUT_SCHEMAS) {
        // Which of these schemas exist depends on the desktop's installation; a missing one is
        // skipped.
        if (!schema_installed(id))
            continue;
        OwnedObject<GSettings> settings(g_settings_new(id));
        GSettingsSchema* schema = nullptr;
        g_object_get(settings.get(), "settings-schema", &schema, nullptr);
        gchar** keys = g_settings_schema_list_keys(schema);
        std::optional<std::string> found;
        // A match ends the loop through its condition rather than by returning, so the key list
        // and schema below are still released.
        for (gchar** key = keys; key && *key && !found; ++key) {
            GVariant* value = g_settings_get_value(settings.get(), *key);
            std::vector<std::string> accelerators;
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
                // The custom list holds settings paths, not accelerators, and its entries were
                // compared above. Values that are neither a string nor a string array leave
                // `accelerators` empty.
                if (std::string(*key) != CUSTOM_LIST)
                    accelerators = string_list(settings.get(), *key);
            } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                accelerators.emplace_back(g_variant_get_string(value, nullptr));
            }
            // The strings were copied, so the value can go before they are compared.
            g_variant_unref(value);
            for (const auto& other : accelerators) {
                if (same_gnome_accelerator(other, accelerator)) {
                    // Built-in shortcuts have no display name here, so the schema id and key stand
                    // for it, separated by a space.
                    found = std::string(id) + " " + *key;
                    break;
                }
            }
        }
        g_strfreev(keys);
        g_settings_schema_unref(schema);
        if (found)
            return found;
    }
    return std::nullopt;
}

}  // namespace

ErrorOr<std::unique_ptr<GnomeCustomKeybinding>> GnomeCustomKeybinding::create(std::string command) {
    if (!schema_installed(MEDIA_KEYS) || !schema_installed(CUSTOM_KEYBINDING))
        return Error("GNOME's custom shortcuts are not installed",
                     std::string("no settings schema ") + CUSTOM_KEYBINDING);
    return std::unique_ptr<GnomeCustomKeybinding>(new GnomeCustomKeybinding(std::move(command)));
}

// The handler parameter is unnamed because the desktop starts the command itself. Parsing and the
// conflict search come before the first write, so a refusal leaves the settings untouched.
ErrorOr<void> GnomeCustomKeybinding::register_shortcut(std::string_view accelerator,
                                                       ShortcutHandler) {
    auto parsed = input::parse_accelerator(accelerator);
    if (parsed.is_error())
        return register_failed(parsed.release_error());
    const std::string binding = gnome_accelerator(parsed.value());
    if (auto other = shortcut_using(binding))
        return register_failed(Error("GNOME shortcut " + binding, "already used by " + *other));

    // The values are set before the path is listed, so the entry is already filled in when it
    // joins the list. Registering again overwrites these values in place.
    auto entry = custom_entry(ENTRY_PATH);
    g_settings_set_string(entry.get(), "name", ENTRY_NAME);
    g_settings_set_string(entry.get(), "command", m_command.c_str());
    g_settings_set_string(entry.get(), "binding", binding.c_str());
    OwnedObject<GSettings> media_keys(g_settings_new(MEDIA_KEYS));
    auto paths = string_list(media_keys.get(), CUSTOM_LIST);
    // The list also holds the user's shortcuts, so it is extended rather than replaced, and our
    // path is added only if absent.
    if (std::find(paths.begin(), paths.end(), ENTRY_PATH) == paths.end()) {
        paths.emplace_back(ENTRY_PATH);
        set_string_list(media_keys.get(), CUSTOM_LIST, paths);
    }
    // GSettings writes are asynchronous; this waits for them, so they are not lost if the process
    // exits soon afterwards.
    g_settings_sync();
    return {};
}

// Works in the reverse order of registration: the path leaves the list before the values are
// reset. With no entry present, the list is not written and the resets have nothing to undo, so
// repeated calls are harmless.
ErrorOr<void> GnomeCustomKeybinding::unregister_all() {
    OwnedObject<GSettings> media_keys(g_settings_new(MEDIA_KEYS));
    auto paths = string_list(media_keys.get(), CUSTOM_LIST);
    const auto ours = std::find(paths.begin(), paths.end(), ENTRY_PATH);
    if (ours != paths.end()) {
        paths.erase(ours);
        set_string_list(media_keys.get(), CUSTOM_LIST, paths);
    }
    auto entry = custom_entry(ENTRY_PATH);
    for (const char* key : {"name", "command", "binding"})
        g_settings_reset(entry.get(), key);
    g_settings_sync();
    return {};
}

std::string toggle_command() {
    namespace fs = std::filesystem;
    fs::path program = running_executable();
    // <root>/<version>/bin/quillet beside <root>/current: the link survives updates.
    if (!program.empty() && program.parent_path().filename() == "bin") {
        // Three parents up from /opt/quillet/1.2/bin/quillet is /opt/quillet; if its `current` is
        // a link, the result is /opt/quillet/current/bin/quillet.
        const fs::path root = program.parent_path().parent_path().parent_path();
        // With an error code the check does not throw; a failure counts as no link and keeps the
        // program's own path.
        std::error_code error;
        if (fs::is_symlink(root / "current", error))
            program = root / "current" / "bin" / program.filename();
    }
    // A bare name leaves finding the program to the search path of whoever runs the command.
    if (program.empty())
        program = "quillet";
    // Quoting keeps a path with spaces as one argument; --toggle is added afterwards so that it
    // stays a separate one.
    OwnedChars quoted(g_shell_quote(program.c_str()));
    return std::string(quoted.get()) + " --toggle";
}

}  // namespace quillet::platform::linux_desktop::gnome
