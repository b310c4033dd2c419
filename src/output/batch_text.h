#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "settings/config.h"

namespace quillet::output {

// What the polish pass needs, copied from the settings when a session starts so that edits
// made during the session apply from the next one.
struct PolishSettings {
    std::string server_url;
    std::string auth_token;
    std::string system_prompt;
};

// Present when the settings' "llm" is set and enabled.
[[nodiscard]] std::optional<PolishSettings> polish_settings(const settings::Config& config);

// polish.log entry bodies; line feeds in the texts become blanks so each stays on one line.
[[nodiscard]] std::string polish_success_entry(std::string_view batch, std::string_view result);
[[nodiscard]] std::string polish_failure_entry(std::string_view message, std::string_view batch);

// The text to type for one batch of final text. Polish off: the batch as it is. Polish on:
// nothing for a batch that is blank; otherwise the polished text (logged to polish.log), or
// the batch unchanged when polish fails (logged to app.log as "서버 보정 실패: {message}"
// and to polish.log). Blocks for the whole request: run it on a thread for blocking work.
// Asking `stop` to stop ends a request in flight as a failure, so the batch comes back.
[[nodiscard]] std::string text_for_batch(std::string_view batch,
                                         const std::optional<PolishSettings>& polish,
                                         std::stop_token stop = {});

}  // namespace quillet::output
