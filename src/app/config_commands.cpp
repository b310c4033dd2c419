// Commands that read and write the settings.
#include <chrono>

#include "app/commands.h"
#include "core/text.h"
#include "dictation/hotkey_registration.h"
#include "dictation/overlay_state.h"
#include "net/http_client.h"
#include "settings/config_codec.h"
#include "settings/config_store.h"
#include "settings/server_url.h"

namespace quillet::app {

namespace {

// Decodes the whole settings object before the save body runs, so a malformed one changes nothing.
// The cfg prefix tells the page which argument the detail belongs to.
struct ConfigArgs {
    settings::Config config;
    static ErrorOr<ConfigArgs> decode(const CommandArgs& args) {
        auto value = TRY(args.value("cfg"));
        auto config = settings::decode_config(value);
        if (config.is_error())
            return Error("`cfg`", config.release_error());
        return ConfigArgs{config.release_value()};
    }
};

// Both strings must be present, but empty ones pass here; check_connection turns them down with a
// message for the user.
struct ConnectionArgs {
    std::string server_url;
    std::string auth_token;
    static ErrorOr<ConnectionArgs> decode(const CommandArgs& args) {
        // One member at a time: g++ leaks the members already built when a TRY inside a
        // braced initializer returns.
        std::string server_url = TRY(args.string("serverUrl"));
        std::string auth_token = TRY(args.string("authToken"));
        return ConnectionArgs{std::move(server_url), std::move(auth_token)};
    }
};

constexpr auto CONNECTION_CHECK_TIMEOUT = std::chrono::seconds(20);

// Asks the server for /me with the given token and blocks until the reply or a failure. It works
// only on its arguments, not on the saved settings, so values can be tried before they are saved.
ErrorOr<json::OrderedJson> check_connection(const ConnectionArgs& args) {
    const std::string token(text::trim(args.auth_token));
    if (text::is_blank(args.server_url) || token.empty())
        return Error("서버 주소와 토큰을 입력하세요");
    // Trailing slashes are cut first, so base and base/ both lead to base/me.
    const std::string url = std::string(settings::without_trailing_slashes(args.server_url)) + "/me";
    auto client = net::HttpClient::create(CONNECTION_CHECK_TIMEOUT);
    if (client.is_error())
        return Error("네트워크 초기화 실패: " + client.error().to_string());
    net::HttpRequest request;
    request.url = url;
    request.headers.push_back({"Authorization", "Bearer " + token, net::HeaderPrivacy::Sensitive});
    auto response = client.value().send(request);
    if (response.is_error())
        return Error("연결 실패: " + response.error().to_string());
    auto& reply = response.value();
    // The body is checked before the status because both the server-error text and the success
    // result read its value.
    if (reply.body.is_error())
        return Error(reply.body.error().to_string());
    if (!reply.is_success())
        return Error("서버 오류 " + reply.status_line() + ": " + reply.body.value());
    // The reply goes back as one JSON string; it is not parsed here, so the page receives the text
    // itself.
    return json::OrderedJson(reply.body.value());
}

// The reader's range is exactly that of the byte, so the cast loses nothing: 180 gets through and
// is lowered to 100 by the command, while 300 is refused as a bad argument.
struct PercentArgs {
    std::uint8_t percent;
    static ErrorOr<PercentArgs> decode(const CommandArgs& args) {
        return PercentArgs{static_cast<std::uint8_t>(TRY(args.integer("percent", 0, 255)))};
    }
};

}  // namespace

void register_config_commands(CommandDispatcher& dispatcher, AppContext& context) {
    dispatcher.add_sync<ConfigArgs>("save_config", [&context](ConfigArgs args) -> ErrorOr<json::OrderedJson> {
        settings::Config config = std::move(args.config);
        // The key is changed before the file is written, so a combination that cannot be
        // registered ends the save with the old file intact.
        auto changed = dictation::change_hotkey(context.shortcuts, context.state.current_hotkey,
                                                config.hotkey, context.hotkey_handler);
        if (changed.is_error())
            return Error("단축키 등록 실패: " + changed.error().message());
        // The sign-in token changes only by signing in or out, never by a save.
        config.auth_token = settings::load_config_or_default().auth_token;
        // The event below goes out only after a successful write, so pages are not told of
        // settings that failed to reach the file.
        auto written = settings::write_config(config);
        if (written.is_error())
            return Error(written.error().text());
        // Carries just the two indicator settings, not the whole configuration.
        json::OrderedJson changed_settings;
        changed_settings["show_indicator"] = config.show_indicator;
        changed_settings["indicator_opacity"] = config.indicator_opacity;
        (void)context.shell.emit("settings_changed", changed_settings);
        return json::OrderedJson(nullptr);
    });

    dispatcher.add_async<ConnectionArgs>(
        "check_connection", [&context](ConnectionArgs args) -> boost::asio::awaitable<ErrorOr<json::OrderedJson>> {
            // A named job: g++ 12 destroys a temporary lambda argument of a co_awaited call twice.
            auto job = [args = std::move(args)] { return check_connection(args); };
            // The request may wait for the network, so it runs on the blocking pool. On the
            // runtime's single asynchronous thread it would hold up the other tasks.
            co_return co_await context.runtime.run_blocking(std::move(job));
        });

    dispatcher.add_sync<NoArgs>("get_config", [](NoArgs) -> ErrorOr<json::OrderedJson> {
        return settings::config_to_json(settings::load_config_or_default());
    });

    dispatcher.add_sync<PercentArgs>(
        "set_indicator_opacity", [&context](PercentArgs args) -> ErrorOr<json::OrderedJson> {
            const std::uint8_t percent = std::min<std::uint8_t>(args.percent, 100);
            // Loads the full settings, changes one field and writes them back, so the other
            // settings keep their stored values.
            auto config = settings::load_config_or_default();
            config.indicator_opacity = percent;
            auto written = settings::write_config(config);
            if (written.is_error())
                return Error(written.error().text());
            // Updates the state that get_overlay_state reports. Without a current overlay state
            // there is nothing to change, and the saved value is enough.
            context.state.overlay_app.with([percent](std::optional<dictation::OverlayApp>& state) {
                if (state)
                    state->opacity = percent;
            });
            // Returns the limited value, so a page that sent 180 learns that 100 is in effect.
            return json::OrderedJson(percent);
        });
}

}  // namespace quillet::app
