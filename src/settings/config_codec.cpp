#include "settings/config_codec.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace quillet::settings {

namespace {

using json::Json;

constexpr std::size_t CONFIG_FIELD_COUNT = 12;

// The record's members read from their JSON values; `where` names the value in errors.
ErrorOr<std::string> read_text(const Json& value, const std::string& where) {
    return json::as_string(value, where);
}

ErrorOr<std::vector<std::string>> read_texts(const Json& value, const std::string& where) {
    if (!value.is_array())
        return Error("invalid type for `" + where + "`: " + std::string(json::type_name(value)) +
                     ", expected an array of strings");
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
        texts.push_back(TRY(json::as_string(value[i], where + "[" + std::to_string(i) + "]")));
    return texts;
}

Error too_many_elements(const std::string& where, std::size_t count, std::size_t maximum) {
    return Error("invalid length " + std::to_string(count) + " for `" + where +
                 "`, expected at most " + std::to_string(maximum) + " elements");
}

Error wrong_shape(const Json& value, const std::string& where) {
    return Error("invalid type for `" + where + "`: " + std::string(json::type_name(value)) +
                 ", expected an object or an array");
}

ErrorOr<ContextEntry> read_context_entry(const Json& value, const std::string& where) {
    const Json* key = nullptr;
    const Json* text = nullptr;
    if (value.is_object()) {
        if (auto found = value.find("key"); found != value.end())
            key = &*found;
        if (auto found = value.find("value"); found != value.end())
            text = &*found;
    } else if (value.is_array()) {
        if (value.size() > 2)
            return too_many_elements(where, value.size(), 2);
        if (value.size() > 0)
            key = &value[0];
        if (value.size() > 1)
            text = &value[1];
    } else {
        return wrong_shape(value, where);
    }
    if (!key)
        return Error("missing field `key` in `" + where + "`");
    if (!text)
        return Error("missing field `value` in `" + where + "`");
    ContextEntry entry;
    entry.key = TRY(read_text(*key, where + ".key"));
    entry.value = TRY(read_text(*text, where + ".value"));
    return entry;
}

ErrorOr<std::vector<ContextEntry>> read_context_entries(const Json& value,
                                                        const std::string& where) {
    if (!value.is_array())
        return Error("invalid type for `" + where + "`: " + std::string(json::type_name(value)) +
                     ", expected an array of context entries");
    std::vector<ContextEntry> entries;
    entries.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
        entries.push_back(TRY(read_context_entry(value[i], where + "[" + std::to_string(i) + "]")));
    return entries;
}

ErrorOr<std::optional<LlmConfig>> read_llm(const Json& value, const std::string& where) {
    if (value.is_null())
        return std::optional<LlmConfig>();
    LlmConfig llm;
    const Json* enabled = nullptr;
    const Json* prompt = nullptr;
    if (value.is_object()) {
        if (auto found = value.find("enabled"); found != value.end())
            enabled = &*found;
        if (auto found = value.find("system_prompt"); found != value.end())
            prompt = &*found;
    } else if (value.is_array()) {
        if (value.size() > 2)
            return too_many_elements(where, value.size(), 2);
        if (value.size() > 0)
            enabled = &value[0];
        if (value.size() > 1)
            prompt = &value[1];
    } else {
        return Error("invalid type for `" + where + "`: " + std::string(json::type_name(value)) +
                     ", expected null, an object or an array");
    }
    if (enabled)
        llm.enabled = TRY(json::as_bool(*enabled, where + ".enabled"));
    if (prompt)
        llm.system_prompt = TRY(read_text(*prompt, where + ".system_prompt"));
    return std::optional<LlmConfig>(std::move(llm));
}

// Stores one member; `index` is the member's place in the file order.
ErrorOr<void> read_field(Config& config, std::size_t index, const Json& value) {
    switch (index) {
        case 0:
            config.server_url = TRY(read_text(value, "server_url"));
            break;
        case 1:
            config.auth_token = TRY(read_text(value, "auth_token"));
            break;
        case 2:
            config.terms = TRY(read_texts(value, "terms"));
            break;
        case 3:
            config.hotkey = TRY(read_text(value, "hotkey"));
            break;
        case 4:
            config.language_hints = TRY(read_texts(value, "language_hints"));
            break;
        case 5:
            config.language_hints_strict = TRY(json::as_bool(value, "language_hints_strict"));
            break;
        case 6:
            config.language = TRY(read_text(value, "language"));
            break;
        case 7:
            config.purpose = TRY(read_text(value, "purpose"));
            break;
        case 8:
            config.context_general = TRY(read_context_entries(value, "context_general"));
            break;
        case 9:
            config.llm = TRY(read_llm(value, "llm"));
            break;
        case 10:
            config.show_indicator = TRY(json::as_bool(value, "show_indicator"));
            break;
        case 11:
            config.indicator_opacity = static_cast<std::uint8_t>(
                TRY(json::as_integer(value, "indicator_opacity", 0, 255)));
            break;
    }
    return {};
}

constexpr std::string_view FIELD_NAMES[CONFIG_FIELD_COUNT] = {
    "server_url", "auth_token",     "terms",
    "hotkey",     "language_hints", "language_hints_strict",
    "language",   "purpose",        "context_general",
    "llm",        "show_indicator", "indicator_opacity",
};

}  // namespace

ErrorOr<Config> decode_config(const Json& value) {
    Config config;
    // A file without an address still gets one: the readers normalise "" to the default.
    config.server_url.clear();
    if (value.is_object()) {
        for (std::size_t index = 0; index < CONFIG_FIELD_COUNT; ++index) {
            auto found = value.find(std::string(FIELD_NAMES[index]));
            if (found != value.end())
                TRY(read_field(config, index, *found));
        }
    } else if (value.is_array()) {
        if (value.size() > CONFIG_FIELD_COUNT)
            return too_many_elements("Config", value.size(), CONFIG_FIELD_COUNT);
        for (std::size_t index = 0; index < value.size(); ++index)
            TRY(read_field(config, index, value[index]));
    } else {
        return Error("invalid type: " + std::string(json::type_name(value)) +
                     ", expected an object or an array");
    }
    return config;
}

ErrorOr<Config> parse_config_text(std::string_view text) {
    const Json value = TRY(json::parse_strict(text));
    return decode_config(value);
}

json::OrderedJson config_to_json(const Config& config) {
    using json::OrderedJson;
    OrderedJson context = OrderedJson::array();
    for (const auto& entry : config.context_general)
        context.push_back(OrderedJson{{"key", entry.key}, {"value", entry.value}});
    OrderedJson llm = nullptr;
    if (config.llm)
        llm = OrderedJson{{"enabled", config.llm->enabled},
                          {"system_prompt", config.llm->system_prompt}};

    OrderedJson out = OrderedJson::object();
    out["server_url"] = config.server_url;
    out["auth_token"] = config.auth_token;
    out["terms"] = config.terms;
    out["hotkey"] = config.hotkey;
    out["language_hints"] = config.language_hints;
    out["language_hints_strict"] = config.language_hints_strict;
    out["language"] = config.language;
    out["purpose"] = config.purpose;
    out["context_general"] = std::move(context);
    out["llm"] = std::move(llm);
    out["show_indicator"] = config.show_indicator;
    out["indicator_opacity"] = static_cast<unsigned>(config.indicator_opacity);
    return out;
}

ErrorOr<std::string> encode_config(const Config& config) {
    try {
        return config_to_json(config).dump(2);
    } catch (const json::OrderedJson::exception& e) {
        // nlohmann prefixes "[json.exception.type_error.316] "; the rest is the useful part.
        std::string_view what = e.what();
        if (auto close = what.find("] ");
            !what.empty() && what.front() == '[' && close != what.npos)
            what.remove_prefix(close + 2);
        return Error(std::string(what));
    }
}

}  // namespace quillet::settings
