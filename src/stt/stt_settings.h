#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "settings/config.h"

namespace quillet::stt {

// What a dictation session's speech-to-text connections need from the settings, copied
// once at the session's start so that edits apply from the next session.
struct SttSettings {
    std::string server_url;
    std::string auth_token;
    std::vector<std::string> terms;
    std::vector<settings::ContextEntry> context_general;
    std::vector<std::string> language_hints;
    bool language_hints_strict = false;

    bool operator==(const SttSettings&) const = default;
};

// Hints are lower-cased, and recognition is held to them exactly when there is one hint:
// the stored strictness key is not consulted.
[[nodiscard]] SttSettings stt_settings_from_config(const settings::Config& config);

// The configuration message that opens every connection: compact JSON, keys in byte
// order, every key present even when its list is empty.
[[nodiscard]] ErrorOr<std::string> configuration_message(const SttSettings& settings);

}  // namespace quillet::stt
