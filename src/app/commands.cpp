#include "app/commands.h"

#include "app/settings_window.h"
#include "core/app_identity.h"
#include "settings/config_codec.h"
#include "settings/config_store.h"

namespace quillet::app {

namespace {

struct PermissionArgs {
    platform::PermissionKind kind;

    static ErrorOr<PermissionArgs> decode(const CommandArgs& args) {
        auto kind = TRY(args.string("kind"));
        if (kind == "microphone")
            return PermissionArgs{platform::PermissionKind::Microphone};
        if (kind == "accessibility")
            return PermissionArgs{platform::PermissionKind::Accessibility};
        return Error("unknown permission `" + kind + "`");
    }
};

}  // namespace

void register_commands(CommandDispatcher& dispatcher, AppContext& context) {
    dispatcher.add_sync<NoArgs>("get_config", [](NoArgs) -> ErrorOr<json::OrderedJson> {
        return settings::config_to_json(settings::load_config_or_default());
    });

    dispatcher.add_async<NoArgs>("open_settings", [&context](NoArgs) -> boost::asio::awaitable<ErrorOr<json::OrderedJson>> {
        auto handed_over = request_settings_window(context);
        if (handed_over.is_error())
            co_return Error(handed_over.error().to_string());
        co_return json::OrderedJson(nullptr);
    });

    // The shell's own operations that need the application.
    dispatcher.add_sync<NoArgs>("app:version",
                                [](NoArgs) -> ErrorOr<json::OrderedJson> { return json::OrderedJson(identity::VERSION); });
    dispatcher.add_sync<PermissionArgs>("permissions:request", [&context](PermissionArgs args) -> ErrorOr<json::OrderedJson> {
        return json::OrderedJson(context.permissions.request(args.kind));
    });
}

}  // namespace quillet::app
