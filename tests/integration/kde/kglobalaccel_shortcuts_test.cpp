// The hotkey on a KDE Plasma Wayland session: KDE's global-shortcut service in a headless KWin
// (tests/support/kwin_desktop.sh), pressed on KWin's own keyboard input; and the key codes KDE
// stores.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/kde/kglobalaccel_shortcuts.h"
#include "platform/linux/kde/qt_key_code.h"

namespace quillet::platform::linux_desktop::kde {
namespace {

// Checks KDE hotkeys at two levels: accelerators turned into the integers KDE stores, and real key
// presses reported by the running service. The desktop tests share one path: an accelerator is
// registered with recorder(), press() runs a separate keyboard program to its end, and wait_for()
// turns the main loop while the handler fills states. Registration must come before the press, and
// the main loop must run before states is compared with ONE_PRESS.
TEST(QtKeyCode, MatchesTheCodesKdeStores) {
    const struct {
        const char* accelerator;
        // Modifier bits are added to the key's own code: Ctrl 0x04000000, Shift 0x02000000 and
        // Space 0x20 give 0x06000020. Keys without a character carry 0x01000000 themselves, so
        // Ctrl+Escape is 0x05000000. Numpad keys add 0x20000000, so Alt+Numpad5 is 0x08000000 +
        // 0x20000000 + 0x35.
        int code;
    } cases[] = {
        {"CmdOrCtrl+Shift+Space", 0x06000020},
        {"Alt+F9", 0x09000038},
        {"Super+D", 0x10000044},
        {"Ctrl+Alt+Shift+0", 0x0e000030},
        {"Ctrl+/", 0x0400002f},
        {"Ctrl+Escape", 0x05000000},
        {"Shift+PageDown", 0x03000017},
        {"Alt+Numpad5", 0x28000035},
        {"Ctrl+NumpadEnter", 0x25000005},
        {"Ctrl+F24", 0x05000047},
        {"Ctrl+`", 0x04000060},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accelerator);
        auto parsed = input::parse_accelerator(c.accelerator);
        ASSERT_FALSE(parsed.is_error()) << parsed.error().to_string();
        EXPECT_EQ(qt_key_code(parsed.value()), c.code);
    }
}

// Presses the keys in order and lets them go in reverse, as a hand does.
void press(const std::vector<int>& codes) {
    // For Ctrl+Shift+Space, codes 29, 42 and 57, the arguments become +29 +42 +57 -57 -42 -29, so
    // the modifiers are held for as long as Space is down.
    std::vector<std::string> args{QUILLET_KWIN_KEYS};
    for (const int code : codes)
        args.push_back("+" + std::to_string(code));
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        args.push_back("-" + std::to_string(*it));
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    gint status = -1;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                             nullptr, nullptr, &status, &error))
        << error->message;
    // Spawning succeeds even when the program then fails, so its exit status needs a check of its
    // own: it returns 2, 3 or 4 for its failures.
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "the test keyboard failed";
}

class KGlobalAccel : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = KGlobalAccelShortcuts::create();
        ASSERT_FALSE(created.is_error()) << created.error().to_string();
        shortcuts = created.release_value();
    }

    // The handler writes into this fixture, so it may run only while the fixture lives. Handlers
    // of several registrations share the one list.
    ShortcutHandler recorder() {
        return [this](ShortcutState state) { states.push_back(state); };
    }

    // Runs the main loop until `count` states arrived (10 s at most).
    bool wait_for(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The iteration must not block: with no event coming, a blocking one would not return to
        // look at the deadline.
        while (states.size() < count && std::chrono::steady_clock::now() < deadline)
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(5'000);
        // What else is already on its way arrives too, so that extra reports are seen.
        for (int i = 0; i < 20; ++i)
            g_main_context_iteration(nullptr, FALSE);
        // More states than asked for still count as success here; the callers' comparison with
        // ONE_PRESS catches the surplus.
        return states.size() >= count;
    }

    std::unique_ptr<KGlobalAccelShortcuts> shortcuts;
    std::vector<ShortcutState> states;
};

const std::vector<ShortcutState> ONE_PRESS = {ShortcutState::Pressed, ShortcutState::Released};

TEST_F(KGlobalAccel, ReportsPressAndReleaseOfTheHotkeyOnTheKeyboard) {
    const struct {
        const char* accelerator;
        std::vector<int> keys;
    } cases[] = {
        {"CmdOrCtrl+Shift+Space", {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE}},
        {"Alt+Shift+F9", {KEY_LEFTALT, KEY_LEFTSHIFT, KEY_F9}},
        {"Ctrl+Alt+D", {KEY_LEFTCTRL, KEY_LEFTALT, KEY_D}},
        {"Ctrl+Alt+/", {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SLASH}},
        {"Super+Ctrl+Y", {KEY_LEFTMETA, KEY_LEFTCTRL, KEY_Y}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accelerator);
        // The list still holds the two states of the previous case, which would satisfy
        // wait_for(2) at once.
        states.clear();
        auto registered = shortcuts->register_shortcut(c.accelerator, recorder());
        ASSERT_FALSE(registered.is_error()) << registered.error().to_string();
        press(c.keys);
        ASSERT_TRUE(wait_for(2));
        EXPECT_EQ(states, ONE_PRESS);
    }
}

TEST_F(KGlobalAccel, ANewHotkeyReplacesTheOldAndUnregisteringGivesTheKeysBack) {
    ASSERT_FALSE(shortcuts->register_shortcut("Ctrl+Shift+Space", recorder()).is_error());
    ASSERT_FALSE(shortcuts->register_shortcut("Ctrl+Alt+J", recorder()).is_error());
    // The old keys first: only the new keys' press may be reported.
    press({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE});
    press({KEY_LEFTCTRL, KEY_LEFTALT, KEY_J});
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(states, ONE_PRESS);

    ASSERT_FALSE(shortcuts->unregister_all().is_error());
    // Another application may now take the keys.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    const char* other[] = {"other", "act", "Other", "Act", nullptr};
    // The call consumes the floating parameters, and the reply belongs to the caller, which must
    // unref it. A null type accepts a reply of any signature.
    const auto call = [&](const char* method, GVariant* parameters, const GVariantType* type) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", "/kglobalaccel",
                                                      "org.kde.KGlobalAccel", method, parameters,
                                                      type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                      &error);
        EXPECT_NE(reply, nullptr) << (error ? error->message : "");
        return reply;
    };
    g_variant_unref(call("doRegister", g_variant_new("(^as)", other), nullptr));
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&keys, "i", 0x0c00004a);  // Ctrl+Alt+J
    // Building the tuple ends the builder, so it needs no clearing. The reply lists the keys the
    // action now has, so getting the code back means that the keys were free.
    GVariant* taken = call("setShortcut", g_variant_new("(^asaiu)", other, &keys, 6u),
                           G_VARIANT_TYPE("(ai)"));
    gsize count = 0;
    GVariant* list = g_variant_get_child_value(taken, 0);
    // codes points into list's own data and is valid only until list is unreferenced.
    const gint32* codes = static_cast<const gint32*>(
        g_variant_get_fixed_array(list, &count, sizeof(gint32)));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(codes[0], 0x0c00004a);
    g_variant_unref(list);
    g_variant_unref(taken);
    // The session's service outlives this test, so the entry is taken out again and Ctrl+Alt+J
    // stays free for later tests.
    g_variant_unref(call("unRegister", g_variant_new("(^as)", other), nullptr));
    g_object_unref(bus);
}

TEST_F(KGlobalAccel, KeysAnotherShortcutUsesAreRefusedAndTheOldHotkeyStays) {
    ASSERT_FALSE(shortcuts->register_shortcut("Ctrl+Shift+Space", recorder()).is_error());
    // KWin's own window switcher.
    auto refused = shortcuts->register_shortcut("Alt+Tab", recorder());
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(), REGISTER_SHORTCUT_FAILED);
    EXPECT_NE(refused.error().to_string().find("already used by KWin: Walk Through Windows"),
              std::string::npos)
        << refused.error().to_string();
    // The refused attempt must not have dropped the earlier registration, which must still report
    // exactly one press.
    press({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE});
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(states, ONE_PRESS);
}

}  // namespace
}  // namespace quillet::platform::linux_desktop::kde
