// Commands about windows, the browser and the shell's own operations.
#include "app/commands.h"
#include "app/settings_window.h"
#include "app/window_release.h"
#include "core/app_identity.h"

namespace quillet::app {

namespace {

// Turns the page's string into the enum while decoding, so the handler only ever gets one of the
// two kinds named here.
struct PermissionArgs {
    platform::PermissionKind kind;

    static ErrorOr<PermissionArgs> decode(const CommandArgs& args) {
        // TRY returns the error at once when the argument cannot be had as a string.
        auto kind = TRY(args.string("kind"));
        if (kind == "microphone")
            return PermissionArgs{platform::PermissionKind::Microphone};
        if (kind == "accessibility")
            return PermissionArgs{platform::PermissionKind::Accessibility};
        // The match is exact and case-sensitive: "Microphone" ends here, with the rejected word in
        // the error.
        return Error("unknown permission `" + kind + "`");
    }
};

struct EditsArgs {
    bool unsaved;
    static ErrorOr<EditsArgs> decode(const CommandArgs& args) {
        return EditsArgs{TRY(args.boolean("unsaved"))};
    }
};

struct UrlArgs {
    std::string url;
    static ErrorOr<UrlArgs> decode(const CommandArgs& args) { return UrlArgs{TRY(args.string("url"))}; }
};

}  // namespace

// The handlers that need `context` keep a reference to it, so it must outlive their registration
// in the dispatcher.
void register_shell_commands(CommandDispatcher& dispatcher, AppContext& context) {
    dispatcher.add_async<NoArgs>("open_settings", [&context](NoArgs) -> boost::asio::awaitable<ErrorOr<json::OrderedJson>> {
        // This handler may run off the main thread, so it goes through request_settings_window
        // instead of opening the window directly.
        auto handed_over = request_settings_window(context);
        if (handed_over.is_error())
            co_return Error(handed_over.error().to_string());
        // Null means the main thread accepted the request, not that the window is already up.
        co_return json::OrderedJson(nullptr);
    });

    // The settings page says whether it holds edits not yet saved; such a page is never
    // released while its window is hidden.
    dispatcher.add_sync<EditsArgs>(
        "settings_edits", [&context](EditsArgs args) -> ErrorOr<json::OrderedJson> {
            // Passing false also restarts the window's idle countdown, so a page that has just
            // saved gets the full delay before it can be released.
            context.releaser.set_unsaved_edits(MAIN_WINDOW_LABEL, args.unsaved);
            return json::OrderedJson(nullptr);
        });

    // Only the service's own web pages, and never through a shell.
    dispatcher.add_sync<UrlArgs>("open_external", [&context](UrlArgs args) -> ErrorOr<json::OrderedJson> {
        if (!args.url.starts_with(identity::WEB_SITE_BASE))
            return Error("허용되지 않은 주소입니다");
        auto opened = context.opener.open_url(args.url);
        if (opened.is_error())
            return Error("브라우저 실행 실패: " + opened.error().to_string());
        return json::OrderedJson(nullptr);
    });

    dispatcher.add_sync<NoArgs>("app:version",
                                [](NoArgs) -> ErrorOr<json::OrderedJson> { return json::OrderedJson(identity::VERSION); });
    // An unknown kind fails in PermissionArgs::decode, before any request is made; the answer of
    // the permission call goes back to the page as it is.
    dispatcher.add_sync<PermissionArgs>("permissions:request", [&context](PermissionArgs args) -> ErrorOr<json::OrderedJson> {
        return json::OrderedJson(context.permissions.request(args.kind));
    });
}

}  // namespace quillet::app
