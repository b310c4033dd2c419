/*
 * Turns a session's JSON configuration frame into checked settings and builds the JSON frames sent
 * back during recognition. A configuration that cannot be used comes back as an error text with no
 * config. The token builders keep no state: the caller says whether the session already has text,
 * and that decides the first token's leading space.
 */
#include "speech_protocol.h"

#include <nlohmann/json.hpp>

namespace quillet::localserver {

using Json = nlohmann::json;

namespace {

// Entries that are not strings are skipped and a non-array gives an empty list, so malformed hints
// or terms do not refuse the session.
std::vector<std::string> strings_of(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array())
        return out;
    for (const auto& item : value) {
        if (item.is_string())
            out.push_back(item.get<std::string>());
    }
    return out;
}

// The replace handler writes invalid UTF-8 as U+FFFD, where the default one would throw.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

ParsedConfig parse_speech_config(std::string_view text) {
    Json value;
    try {
        value = Json::parse(text);
    } catch (const Json::exception&) {
        return {std::nullopt, "the configuration frame is not JSON"};
    }
    if (!value.is_object())
        return {std::nullopt, "the configuration frame is not a JSON object"};
    SpeechConfig config;
    config.language_hints = strings_of(value.value("language_hints", Json::array()));
    if (auto context = value.find("context"); context != value.end() && context->is_object())
        config.terms = strings_of(context->value("terms", Json::array()));
    // An absent rate keeps the default of 16000; 16000.0 is a floating-point value and is refused.
    if (auto rate = value.find("sample_rate"); rate != value.end()) {
        if (!rate->is_number_integer())
            return {std::nullopt, "sample_rate is not an integer"};
        config.sample_rate = rate->get<int>();
    }
    if (config.sample_rate != 16000)
        return {std::nullopt, "only 16000 Hz audio is recognised"};
    // A value that is not a string compares unequal too, so it is refused; an absent format
    // passes.
    if (value.contains("audio_format") && value["audio_format"] != "pcm_s16le")
        return {std::nullopt, "only pcm_s16le audio is recognised"};
    return {config, {}};
}

// Matching is case-sensitive: "en-US" and "en_GB" pass, "EN" and "english" do not.
bool hints_allow_english(const std::vector<std::string>& hints) {
    if (hints.empty())
        return true;
    for (const auto& hint : hints) {
        if (hint == "en" || hint.starts_with("en-") || hint.starts_with("en_"))
            return true;
    }
    return false;
}

// Without earlier text, "hello" and "world" become "hello" and " world."; with it, the first
// becomes " hello".
std::string final_tokens_frame(const std::vector<RecognizedWord>& words, bool session_has_text) {
    Json tokens = Json::array();
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string text = (i == 0 && !session_has_text ? "" : " ") + words[i].text;
        if (i + 1 == words.size())
            text += '.';
        tokens.push_back({{"text", text},
                          {"is_final", true},
                          {"start_ms", words[i].start_ms},
                          {"end_ms", words[i].end_ms}});
    }
    return dump(Json{{"tokens", tokens}});
}

std::string interim_tokens_frame(std::string_view hypothesis, bool session_has_text) {
    Json tokens = Json::array();
    // An empty hypothesis gives an empty token list, not a lone space.
    if (!hypothesis.empty())
        tokens.push_back({{"text", (session_has_text ? " " : "") + std::string(hypothesis)},
                          {"is_final", false}});
    return dump(Json{{"tokens", tokens}});
}

std::string error_frame(std::string_view code, std::string_view message) {
    return dump(Json{{"error_code", std::string(code)}, {"error_message", std::string(message)}});
}

std::string finished_frame() {
    return R"({"finished":true})";
}

}  // namespace quillet::localserver
