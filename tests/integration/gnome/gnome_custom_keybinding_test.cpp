// The hotkey as a GNOME custom shortcut, written into real GNOME settings (the installed schemas,
// stored in a key file of the test's own: GSETTINGS_BACKEND=keyfile, XDG_CONFIG_HOME set by the
// test's entry in CMake).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "dictation/hotkey_registration.h"
#include "input/accelerator.h"
#include "platform/linux/gnome/gnome_accelerator.h"
#include "platform/linux/gnome/gnome_custom_keybinding.h"
#include "platform/linux/gnome/gnome_session.h"
#include "platform/linux/running_executable.h"

namespace quillet::platform::linux_desktop::gnome {
namespace {

// Registers, changes and removes the hotkey through GnomeCustomKeybinding and reads the outcome
// back from GSettings. A custom shortcut has two parts that must agree: its path in the
// custom-keybindings list, and an entry at that path holding name, command and binding;
// custom_list reads the first and entry_key the second. The fixture seeds one shortcut of the
// user's, so the tests can tell our entry from a foreign one. The tests after it use no settings
// and check key notation, session detection and the toggle command.
constexpr const char* MEDIA_KEYS = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* ENTRY_SCHEMA = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
// A path for g_settings_new_with_path has to begin and end with a slash.
constexpr const char* USERS_ENTRY = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
// The program path contains a space and is therefore quoted; the entry must store the command
// exactly like this.
const std::string COMMAND = "'/opt/quillet app/bin/quillet' --toggle";

// Opens the settings anew on each call. g_settings_new aborts the process when the schema isn't
// installed, so GNOME's schemas are a precondition of these tests.
std::vector<std::string> custom_list() {
    GSettings* settings = g_settings_new(MEDIA_KEYS);
    gchar** raw = g_settings_get_strv(settings, "custom-keybindings");
    std::vector<std::string> paths;
    for (gchar** item = raw; item && *item; ++item)
        paths.emplace_back(*item);
    g_strfreev(raw);
    g_object_unref(settings);
    return paths;
}

std::string entry_key(const char* path, const char* key) {
    GSettings* settings = g_settings_new_with_path(ENTRY_SCHEMA, path);
    gchar* value = g_settings_get_string(settings, key);
    // Copied before g_free releases the string that GSettings allocated.
    std::string text = value;
    g_free(value);
    g_object_unref(settings);
    return text;
}

// Writes the entry only. It doesn't count as a custom shortcut until its path is also in the list,
// which the caller has to see to.
void set_entry(const char* path, const char* name, const char* binding) {
    GSettings* settings = g_settings_new_with_path(ENTRY_SCHEMA, path);
    g_settings_set_string(settings, "name", name);
    g_settings_set_string(settings, "command", "gnome-terminal");
    g_settings_set_string(settings, "binding", binding);
    g_object_unref(settings);
}

class GnomeCustomShortcut : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes before the first write; a fatal failure here leaves SetUp, and GoogleTest then
        // skips the test body.
        ASSERT_STREQ(std::getenv("GSETTINGS_BACKEND"), "keyfile");
        // A user who already has a custom shortcut of their own.
        set_entry(USERS_ENTRY, "Terminal", "<Super>t");
        GSettings* settings = g_settings_new(MEDIA_KEYS);
        // g_settings_set_strv finds the end of the array by the null pointer.
        const gchar* paths[] = {USERS_ENTRY, nullptr};
        g_settings_set_strv(settings, "custom-keybindings", paths);
        g_object_unref(settings);
        auto created = GnomeCustomKeybinding::create(COMMAND);
        ASSERT_FALSE(created.is_error()) << created.error().to_string();
        m_binding = created.release_value();
    }
    void TearDown() override {
        GSettings* settings = g_settings_new(MEDIA_KEYS);
        // Resets the list alone. The keys of the entries stay stored, and the next SetUp writes
        // the user's again.
        g_settings_reset(settings, "custom-keybindings");
        g_object_unref(settings);
        // Blocks until pending writes have reached the backend, so the next test doesn't start
        // while they are under way.
        g_settings_sync();
    }

    std::unique_ptr<GnomeCustomKeybinding> m_binding;
};

TEST_F(GnomeCustomShortcut, WritesItsOwnEntryBesideTheUsersAndChangesOnlyThat) {
    const std::string ours = GnomeCustomKeybinding::ENTRY_PATH;
    ASSERT_FALSE(m_binding->register_shortcut("CmdOrCtrl+Shift+Space", {}).is_error());
    // The order is compared too: our path has to follow the user's, not replace or precede it.
    EXPECT_EQ(custom_list(), (std::vector<std::string>{USERS_ENTRY, ours}));
    EXPECT_EQ(entry_key(ours.c_str(), "name"), "Quillet");
    EXPECT_EQ(entry_key(ours.c_str(), "command"), COMMAND);
    EXPECT_EQ(entry_key(ours.c_str(), "binding"), "<Control><Shift>space");

    // Registered again at the next start: still one entry.
    ASSERT_FALSE(m_binding->register_shortcut("CmdOrCtrl+Shift+Space", {}).is_error());
    // A second registration that appended blindly would give three paths here.
    EXPECT_EQ(custom_list().size(), 2u);

    // The user saves another hotkey.
    Guarded<std::string> current(std::string("CmdOrCtrl+Shift+Space"));
    // The entry is rewritten in place: the list keeps the same two paths while the binding goes
    // from <Control><Shift>space to <Alt>k.
    ASSERT_FALSE(dictation::change_hotkey(*m_binding, current, "Alt+K", {}).is_error());
    EXPECT_EQ(custom_list(), (std::vector<std::string>{USERS_ENTRY, ours}));
    EXPECT_EQ(entry_key(ours.c_str(), "binding"), "<Alt>k");

    ASSERT_FALSE(m_binding->unregister_all().is_error());
    // Removal takes out our path alone; the user's entry must come through with its keys intact.
    EXPECT_EQ(custom_list(), (std::vector<std::string>{USERS_ENTRY}));
    EXPECT_EQ(entry_key(USERS_ENTRY, "binding"), "<Super>t");
    EXPECT_EQ(entry_key(USERS_ENTRY, "name"), "Terminal");
}

TEST_F(GnomeCustomShortcut, KeysAnotherShortcutUsesAreRefusedAndTheOldHotkeyStays) {
    ASSERT_FALSE(m_binding->register_shortcut("Alt+K", {}).is_error());
    Guarded<std::string> current(std::string("Alt+K"));
    struct Case {
        const char* hotkey;
        const char* named;  // in the error's cause
    };
    // The first conflict comes from the entry SetUp wrote. The other two rest on the schemas'
    // default bindings, as the fixture sets none for them.
    const Case taken[] = {
        {"Super+T", "Terminal"},                             // the user's own, other spelling
        {"Alt+F4", "org.gnome.desktop.wm.keybindings close"},  // the window manager's
        {"Super+L", "org.gnome.settings-daemon.plugins.media-keys screensaver"},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(c.hotkey);
        auto changed = dictation::change_hotkey(*m_binding, current, c.hotkey, {});
        ASSERT_TRUE(changed.is_error());
        EXPECT_EQ(changed.error().message(), REGISTER_SHORTCUT_FAILED);
        // message() is the fixed text for any refusal; the shortcut that holds the keys appears
        // only in the full text.
        EXPECT_NE(changed.error().to_string().find(c.named), std::string::npos)
            << changed.error().to_string();
        // A refusal must leave all three places alone: the current hotkey, the stored binding and
        // the list of two paths.
        EXPECT_EQ(current.get(), "Alt+K");
        EXPECT_EQ(entry_key(GnomeCustomKeybinding::ENTRY_PATH, "binding"), "<Alt>k");
        EXPECT_EQ(custom_list().size(), 2u);
    }
}

TEST(GnomeAccelerator, NotationAsGnomeWritesIt) {
    struct Case {
        const char* hotkey;
        const char* gnome;
    };
    const Case cases[] = {
        {"CmdOrCtrl+Shift+Space", "<Control><Shift>space"},
        {"Ctrl+Alt+Shift+Super+F12", "<Control><Alt><Shift><Super>F12"},
        {"Alt+K", "<Alt>k"},
        {"Super+1", "<Super>1"},
        {"Ctrl+Enter", "<Control>Return"},
        {"Shift+Slash", "<Shift>slash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hotkey);
        auto parsed = input::parse_accelerator(c.hotkey);
        ASSERT_FALSE(parsed.is_error()) << parsed.error().to_string();
        EXPECT_EQ(gnome_accelerator(parsed.value()), c.gnome);
    }
    // <Primary> counts as <Control> and the letter's case is ignored, so the same keys match in
    // either spelling.
    EXPECT_TRUE(same_gnome_accelerator("<Primary><Shift>K", "<Control><Shift>k"));
    EXPECT_FALSE(same_gnome_accelerator("<Control>k", "<Control><Shift>k"));
    // An empty or disabled binding stands for no keys. If two of them compared equal, unbound
    // shortcuts would be reported as conflicts.
    EXPECT_FALSE(same_gnome_accelerator("", ""));
    EXPECT_FALSE(same_gnome_accelerator("disabled", "disabled"));
}

TEST(GnomeSession, OnlyGnomeOnWayland) {
    struct Case {
        const char* desktop;
        const char* type;
        const char* wayland_display;
        bool gnome_wayland;
    };
    // The desktop is a colon-separated list matched by whole names, so ubuntu:GNOME passes and
    // GNOMEish doesn't. With an empty session type the Wayland display decides: wayland-0 gives
    // true, an empty one false.
    const Case cases[] = {
        {"GNOME", "wayland", "wayland-0", true},
        {"ubuntu:GNOME", "wayland", "", true},
        {"GNOME-Classic:GNOME", "", "wayland-0", true},
        {"GNOME", "x11", "", false},
        {"GNOME", "", "", false},
        {"KDE", "wayland", "wayland-0", false},
        {"GNOMEish", "wayland", "wayland-0", false},
        {"", "wayland", "wayland-0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.desktop) + " " + c.type + " " + c.wayland_display);
        EXPECT_EQ(is_gnome_wayland(c.desktop, c.type, c.wayland_display), c.gnome_wayland);
    }
}

TEST(GnomeToggleCommand, RunsThisProgramQuoted) {
    const std::string program = running_executable().string();
    // g_shell_quote returns a new string that the caller frees. Quoting keeps a program path with
    // spaces one word when the command line is split.
    gchar* quoted = g_shell_quote(program.c_str());
    EXPECT_EQ(toggle_command(), std::string(quoted) + " --toggle");
    g_free(quoted);
}

}  // namespace
}  // namespace quillet::platform::linux_desktop::gnome
