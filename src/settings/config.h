#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_identity.h"

namespace quillet::settings {

inline constexpr std::string_view DEFAULT_HOTKEY = "CmdOrCtrl+Shift+Space";
inline constexpr std::string_view DEFAULT_SYSTEM_PROMPT =
    "너는 음성 받아쓰기 결과를 교정하는 편집기다. 오타와 잘못된 단어를 고치고, 문장을 자연스럽고 "
    "간결하게 다듬어라. 내용을 추가하거나 바꾸지 말고, 교정된 텍스트만 출력해라.";

// One context entry sent with the recognition configuration ("domain" → "Software engineering").
struct ContextEntry {
    std::string key;
    std::string value;

    friend bool operator==(const ContextEntry&, const ContextEntry&) = default;
};

// Settings of the polish pass.
struct LlmConfig {
    bool enabled = false;
    std::string system_prompt = std::string(DEFAULT_SYSTEM_PROMPT);

    friend bool operator==(const LlmConfig&, const LlmConfig&) = default;
};

// The whole settings record, members in the order in which the file holds them.
// A default-constructed Config is the default record.
struct Config {
    std::string server_url = std::string(identity::DEFAULT_SERVER_URL);
    std::string auth_token;
    std::vector<std::string> terms;
    std::string hotkey = std::string(DEFAULT_HOTKEY);
    std::vector<std::string> language_hints = {"ko", "en"};
    bool language_hints_strict = false;
    std::string language = "ko";
    std::string purpose = "general";
    std::vector<ContextEntry> context_general;
    std::optional<LlmConfig> llm;
    bool show_indicator = true;
    std::uint8_t indicator_opacity = 30;

    friend bool operator==(const Config&, const Config&) = default;
};

[[nodiscard]] inline Config default_config() {
    return Config{};
}

}  // namespace quillet::settings
