/*
 * Copies the stored configuration into a session's own settings and turns those into the JSON
 * message that opens a connection. The strictness flag is worked out during the copy and sent as
 * it stands.
 */
#include "stt/stt_settings.h"

#include "core/text.h"

#include "core/json.h"

namespace quillet::stt {

SttSettings stt_settings_from_config(const settings::Config& config) {
    SttSettings settings;
    settings.server_url = config.server_url;
    settings.auth_token = config.auth_token;
    settings.terms = config.terms;
    settings.context_general = config.context_general;
    for (const auto& hint : config.language_hints)
        settings.language_hints.push_back(text::ascii_lower(hint));
    // Counts entries, not distinct languages: "KO" and "ko" make two, so recognition is not
    // strict. No hints is not strict either.
    settings.language_hints_strict = settings.language_hints.size() == 1;
    return settings;
}

ErrorOr<std::string> configuration_message(const SttSettings& settings) {
    // json::Json keeps object members sorted by key, which gives the byte order.
    json::Json general = json::Json::array();
    // With no entries the list stays an empty array, not null.
    for (const auto& entry : settings.context_general)
        general.push_back({{"key", entry.key}, {"value", entry.value}});
    json::Json message = {
        {"audio_format", "pcm_s16le"},
        {"context", {{"general", std::move(general)}, {"terms", settings.terms}}},
        {"enable_endpoint_detection", true},
        {"language_hints", settings.language_hints},
        {"language_hints_strict", settings.language_hints_strict},
        {"max_endpoint_delay_ms", 800},
        {"num_channels", 1},
        {"sample_rate", 16000},
    };
    // A failed dump goes back to the caller, which ends the session attempt with it.
    return json::dump_compact(message);
}

}  // namespace quillet::stt
