// An fcitx5 addon that commits text from the user's own Quillet into the focused input context.
// Text committed by the input method arrives as it is, whatever the active input method would
// make of keys (Hangul mode reads Latin letters as jamo).
#include <unistd.h>

#include <dbus_public.h>
#include <wayland-client.h>
#include <wayland_public.h>
#include <fcitx-utils/dbus/bus.h>
#include <fcitx-utils/dbus/message.h>
#include <fcitx-utils/dbus/objectvtable.h>
#include <fcitx-utils/standardpath.h>
#include <fcitx/addonfactory.h>
#include <fcitx/addoninstance.h>
#include <fcitx/addonmanager.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputpanel.h>
#include <fcitx/instance.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* OBJECT_PATH = "/io/quillet/Typing";
constexpr const char* INTERFACE = "io.quillet.Typing1";
constexpr std::uint64_t CALL_LIMIT_US = 2'000'000;

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The programs allowed to call, resolved: each settings file's "Program=/absolute/path"
// (conf/quillet-typing.conf), the user's own (written by the per-user installer) and the
// system's (written by the package), so either install can type.
std::vector<std::string> allowed_programs() {
    std::vector<std::string> programs;
    for (const auto& file : fcitx::StandardPath::global().locateAll(
             fcitx::StandardPath::Type::PkgConfig, "conf/quillet-typing.conf")) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Program=", 0) != 0)
                continue;
            if (std::string program = real_path(line.substr(8)); !program.empty())
                programs.push_back(std::move(program));
            break;
        }
    }
    return programs;
}

class TypingObject : public fcitx::dbus::ObjectVTable<TypingObject> {
  public:
    TypingObject(fcitx::Instance* instance, fcitx::dbus::Bus* bus)
        : m_instance(instance), m_bus(bus) {}

    // Whether an application has the focus and takes text from fcitx5.
    bool ready() {
        check_caller();
        return focused() != nullptr;
    }

    // Commits the text into the focused context; false when none has the focus. What the user
    // was composing there is committed first, as they typed it.
    bool commit_text(const std::string& text) {
        check_caller();
        fcitx::InputContext* context = focused();
        if (!context)
            return false;
        // In the application's field, or drawn by fcitx5 itself for clients that cannot show
        // it (XIM's over-the-spot style, as in xterm).
        std::string composing = context->inputPanel().clientPreedit().toStringForCommit();
        if (composing.empty())
            composing = context->inputPanel().preedit().toStringForCommit();
        if (!composing.empty()) {
            context->reset();
            context->commitString(composing);
        }
        context->commitString(text);
        // fcitx5 sends what its Wayland frontends queue when it next handles a Wayland event
        // (a key), which after a commit from the bus may be much later: the text would wait
        // unseen for the user's next key.
        for (wl_display* display : m_displays)
            wl_display_flush(display);
        return true;
    }

    // fcitx5's Wayland connections (as KWin's or another compositor's input method).
    void add_display(wl_display* display) { m_displays.insert(display); }
    void remove_display(wl_display* display) { m_displays.erase(display); }

  private:
    fcitx::InputContext* focused() {
        fcitx::InputContext* context = m_instance->mostRecentInputContext();
        return context && context->hasFocus() ? context : nullptr;
    }

    // Only the user's own Quillet may type: the caller's process must run, as this user, a
    // program an installer named.
    void check_caller() {
        const std::string sender = currentMessage()->sender();
        auto ask = [&](const char* method) -> std::uint32_t {
            auto call = m_bus->createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method);
            call << sender;
            auto reply = call.call(CALL_LIMIT_US);
            std::uint32_t value = UINT32_MAX;
            if (reply.type() == fcitx::dbus::MessageType::Reply)
                reply >> value;
            return value;
        };
        const std::uint32_t uid = ask("GetConnectionUnixUser");
        const std::uint32_t pid = ask("GetConnectionUnixProcessID");
        const bool same_user = uid == ::getuid();
        const auto allowed = allowed_programs();
        const std::string caller =
            pid == UINT32_MAX ? std::string() : real_path("/proc/" + std::to_string(pid) + "/exe");
        const bool same_program =
            !caller.empty() && std::find(allowed.begin(), allowed.end(), caller) != allowed.end();
        if (!same_user || !same_program)
            throw fcitx::dbus::MethodCallError("org.freedesktop.DBus.Error.AccessDenied",
                                               "only Quillet may type through this addon");
    }

    fcitx::Instance* m_instance;
    fcitx::dbus::Bus* m_bus;
    std::set<wl_display*> m_displays;

    FCITX_OBJECT_VTABLE_METHOD(ready, "Ready", "", "b");
    FCITX_OBJECT_VTABLE_METHOD(commit_text, "CommitText", "s", "b");
};

class QuilletTypingAddon : public fcitx::AddonInstance {
    fcitx::Instance* m_instance;
    std::unique_ptr<TypingObject> m_object;
    std::unique_ptr<fcitx::HandlerTableEntry<fcitx::WaylandConnectionCreated>> m_created;
    std::unique_ptr<fcitx::HandlerTableEntry<fcitx::WaylandConnectionClosed>> m_closed;
    // Declared before use: the loaders' return types are deduced.
    FCITX_ADDON_DEPENDENCY_LOADER(dbus, m_instance->addonManager());
    FCITX_ADDON_DEPENDENCY_LOADER(wayland, m_instance->addonManager());

  public:
    explicit QuilletTypingAddon(fcitx::Instance* instance) : m_instance(instance) {
        auto* bus = dbus()->call<fcitx::IDBusModule::bus>();
        m_object = std::make_unique<TypingObject>(instance, bus);
        bus->addObjectVTable(OBJECT_PATH, INTERFACE, *m_object);
        // Absent on an X11 session; told about connections already open too.
        if (auto* module = wayland()) {
            TypingObject* object = m_object.get();
            m_created = module->call<fcitx::IWaylandModule::addConnectionCreatedCallback>(
                [object](const std::string&, wl_display* display, fcitx::FocusGroup*) {
                    object->add_display(display);
                });
            m_closed = module->call<fcitx::IWaylandModule::addConnectionClosedCallback>(
                [object](const std::string&, wl_display* display) {
                    object->remove_display(display);
                });
        }
    }
};

class QuilletTypingAddonFactory : public fcitx::AddonFactory {
    fcitx::AddonInstance* create(fcitx::AddonManager* manager) override {
        return new QuilletTypingAddon(manager->instance());
    }
};

}  // namespace

FCITX_ADDON_FACTORY(QuilletTypingAddonFactory);
