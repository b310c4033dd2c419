#include "platform/linux/input_method/fcitx5_typing_session.h"

#include <gio/gio.h>

#include <string>

#include "platform/linux/input_method/fcitx5_bus.h"
#include "platform/linux/input_method/fcitx5_direct_mode.h"

namespace quillet::platform::linux_desktop::input_method {

namespace {

constexpr const char* OBJECT_PATH = "/io/quillet/Typing";
constexpr const char* INTERFACE = "io.quillet.Typing1";

// A yes/no method of the addon; an error when fcitx5, the addon or the answer is missing.
ErrorOr<bool> ask(const char* method, GVariant* parameters) {
    GVariant* reply =
        TRY(call_fcitx5(OBJECT_PATH, INTERFACE, method, parameters, G_VARIANT_TYPE("(b)")));
    gboolean answer = FALSE;
    g_variant_get(reply, "(b)", &answer);
    g_variant_unref(reply);
    return answer != FALSE;
}

}  // namespace

RouteStart Fcitx5TypingSession::start() {
    RouteStart start;
    if (!fcitx5_running())
        return start;
    auto ready = ask("Ready", nullptr);
    if (ready.is_error()) {
        // Most often the addon is installed but fcitx5 has not loaded it yet (it loads addons
        // when it starts): the keys then go in its direct mode.
        start.failure = ready.release_error();
        start.direct = Fcitx5DirectMode::enter();
        return start;
    }
    if (ready.value())
        start.route.reset(new Fcitx5TypingSession());
    return start;
}

ErrorOr<void> Fcitx5TypingSession::commit(std::string_view utf8) {
    const bool taken = TRY(ask("CommitText", g_variant_new("(s)", std::string(utf8).c_str())));
    if (!taken)
        return Error("no application takes text from the input method");
    return {};
}

}  // namespace quillet::platform::linux_desktop::input_method
