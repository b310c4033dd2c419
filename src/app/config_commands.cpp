// Commands that read and write the settings.
#include "app/commands.h"
#include "dictation/overlay_state.h"
#include "settings/config_codec.h"
#include "settings/config_store.h"

namespace quillet::app {

namespace {

struct PercentArgs {
    std::uint8_t percent;
    static ErrorOr<PercentArgs> decode(const CommandArgs& args) {
        return PercentArgs{static_cast<std::uint8_t>(TRY(args.integer("percent", 0, 255)))};
    }
};

}  // namespace

void register_config_commands(CommandDispatcher& dispatcher, AppContext&) {
    dispatcher.add_sync<NoArgs>("get_config", [](NoArgs) -> ErrorOr<json::OrderedJson> {
        return settings::config_to_json(settings::load_config_or_default());
    });

    dispatcher.add_sync<PercentArgs>("set_indicator_opacity", [](PercentArgs args) -> ErrorOr<json::OrderedJson> {
        const std::uint8_t percent = std::min<std::uint8_t>(args.percent, 100);
        auto config = settings::load_config_or_default();
        config.indicator_opacity = percent;
        auto written = settings::write_config(config);
        if (written.is_error())
            return Error(written.error().text());
        dictation::OVERLAY_APP.with([percent](std::optional<dictation::OverlayApp>& state) {
            if (state)
                state->opacity = percent;
        });
        return json::OrderedJson(percent);
    });
}

}  // namespace quillet::app
