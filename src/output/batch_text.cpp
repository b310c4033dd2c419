/*
 * Turns a finished batch into the text to type, passing it through the polish request when
 * settings are present. Both outcomes of a request are logged, and a failed one falls back to the
 * original batch, so callers get text rather than an error.
 */
#include "output/batch_text.h"

#include <algorithm>

#include "core/text.h"
#include "logging/log.h"
#include "output/polish.h"

namespace quillet::output {

namespace {

// Replaces one character with one, so the length stays the same; carriage returns are kept.
[[nodiscard]] std::string on_one_line(std::string_view text) {
    std::string line(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

}  // namespace

std::optional<PolishSettings> polish_settings(const settings::Config& config) {
    if (!config.llm || !config.llm->enabled)
        return std::nullopt;
    return PolishSettings{config.server_url, config.auth_token, config.llm->system_prompt};
}

std::string polish_success_entry(std::string_view batch, std::string_view result) {
    return "IN : " + on_one_line(batch) + "\nOUT: " + on_one_line(result) + "\n";
}

std::string polish_failure_entry(std::string_view message, std::string_view batch) {
    return "FAIL: " + on_one_line(message) + "\nIN : " + on_one_line(batch) + "\n";
}

std::string text_for_batch(std::string_view batch, const std::optional<PolishSettings>& polish,
                           std::stop_token stop) {
    if (!polish)
        return std::string(batch);
    // Tested only after the polish-off case, which returns even a blank batch unchanged. Here it
    // saves a request that has nothing to correct.
    if (text::is_blank(batch))
        return {};
    auto polished = polish_text(polish->server_url, polish->auth_token, polish->system_prompt,
                                batch, std::move(stop));
    if (polished.is_error()) {
        const std::string& message = polished.error().message();
        log_line("서버 보정 실패: " + message);
        log_polish(polish_failure_entry(message, batch));
        // A failure, a stop request included, must not lose the words, so the uncorrected batch is
        // returned.
        return std::string(batch);
    }
    log_polish(polish_success_entry(batch, polished.value()));
    return polished.release_value();
}

}  // namespace quillet::output
