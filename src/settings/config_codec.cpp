/*
 * Converts the settings record from JSON to Config and back. Decoding is driven by the FIELDS
 * table, whose rows pair a key with a function that reads one value and stores it in one member;
 * the object form and the positional array form share those rows. Encoding lists the members by
 * hand, so a new setting needs both a row in FIELDS and a line in config_to_json, at the same
 * position. The first bad value ends decoding with an error, and no half-read record is returned.
 */
#include "settings/config_codec.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

namespace quillet::settings {

namespace {

using json::Json;

// The record's members read from their JSON values; `where` names the value in errors.
ErrorOr<std::string> read_text(const Json& value, const std::string& where) {
    // The wrapper gives the reader the exact two-argument form that read_into calls.
    return json::as_string(value, where);
}

// Each element carries its index in `where`, so a bad third term is reported as `terms[2]`. One
// bad element refuses the whole list.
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

// Accepts {"key": "domain", "value": "x"} and ["domain", "x"] alike. The two pointers look into
// `value` without copying, and null marks a member that was not given. Both members are required,
// and other keys of an object are ignored.
ErrorOr<ContextEntry> read_context_entry(const Json& value, const std::string& where) {
    const Json* key = nullptr;
    const Json* text = nullptr;
    if (value.is_object()) {
        if (auto found = value.find("key"); found != value.end())
            key = &*found;
        if (auto found = value.find("value"); found != value.end())
            text = &*found;
    } else if (value.is_array()) {
        // Only a surplus is refused here. A short array falls through to the checks below:
        // ["domain"] is reported as missing `value`.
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

// Null means no polish settings at all, while {} and [] give a present LlmConfig with its
// defaults. The two stay distinct when the record is written again.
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
    // Unlike a context entry, both members may be missing: [true] switches the pass on and keeps
    // the default prompt.
    if (enabled)
        llm.enabled = TRY(json::as_bool(*enabled, where + ".enabled"));
    if (prompt)
        llm.system_prompt = TRY(read_text(*prompt, where + ".system_prompt"));
    return std::optional<LlmConfig>(std::move(llm));
}

ErrorOr<bool> read_bool(const Json& value, const std::string& where) {
    return json::as_bool(value, where);
}

ErrorOr<std::uint8_t> read_opacity(const Json& value, const std::string& where) {
    // The bounds passed on are those of the 8-bit type, so the cast loses nothing; an unchecked
    // 256 would wrap to 0.
    return static_cast<std::uint8_t>(TRY(json::as_integer(value, where, 0, 255)));
}

// Makes one function for each pair of member and reader. They all share one signature whatever the
// member's type, which is what lets FIELDS hold them as plain pointers. The member is assigned
// only once Read has succeeded.
template <auto Member, auto Read>
ErrorOr<void> read_into(Config& config, const Json& value, const std::string& where) {
    config.*Member = TRY(Read(value, where));
    return {};
}

// One row of the table: `name` is the key looked up in the object form and also the `where` text
// that starts the reader's error messages.
struct Field {
    const char* name;
    ErrorOr<void> (*read)(Config&, const Json&, const std::string&);
};

// The record's keys in file order, which is also the order of the positional form.
constexpr Field FIELDS[] = {
    {"server_url", read_into<&Config::server_url, read_text>},
    {"auth_token", read_into<&Config::auth_token, read_text>},
    {"terms", read_into<&Config::terms, read_texts>},
    {"hotkey", read_into<&Config::hotkey, read_text>},
    {"language_hints", read_into<&Config::language_hints, read_texts>},
    {"language_hints_strict", read_into<&Config::language_hints_strict, read_bool>},
    {"language", read_into<&Config::language, read_text>},
    {"purpose", read_into<&Config::purpose, read_text>},
    {"context_general", read_into<&Config::context_general, read_context_entries>},
    {"llm", read_into<&Config::llm, read_llm>},
    {"show_indicator", read_into<&Config::show_indicator, read_bool>},
    {"indicator_opacity", read_into<&Config::indicator_opacity, read_opacity>},
};

}  // namespace

// Starts from the default record and overwrites what the JSON holds, so a missing member keeps its
// default, except the address, which stays empty.
ErrorOr<Config> decode_config(const Json& value) {
    Config config;
    // A file without an address still gets one: the readers normalise "" to the default.
    config.server_url.clear();
    if (value.is_object()) {
        // Walks the table and not the file's keys: unknown keys are ignored, the file's order does
        // not matter, and of several bad values the one earliest in FIELDS is reported.
        for (const Field& field : FIELDS) {
            if (auto found = value.find(field.name); found != value.end())
                TRY(field.read(config, *found, field.name));
        }
    } else if (value.is_array()) {
        if (value.size() > std::size(FIELDS))
            return too_many_elements("Config", value.size(), std::size(FIELDS));
        for (std::size_t index = 0; index < value.size(); ++index)
            TRY(FIELDS[index].read(config, value[index], FIELDS[index].name));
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

// OrderedJson keeps the order of insertion, so the order of the assignments below is the order in
// the file. It has to match FIELDS, as do the key names, or a written record would not read back
// the same.
json::OrderedJson config_to_json(const Config& config) {
    using json::OrderedJson;
    // Made an array explicitly, so an empty list is written as [] and not as null, which
    // read_context_entries refuses.
    OrderedJson context = OrderedJson::array();
    for (const auto& entry : config.context_general)
        context.push_back(OrderedJson{{"key", entry.key}, {"value", entry.value}});
    // Stays null when there are no polish settings, which read_llm turns back into an empty
    // optional.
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
    // dump throws when a string is not valid UTF-8, which a Config can hold since its strings are
    // not checked here. The exception becomes an ordinary Error, so callers handle one kind of
    // failure.
    try {
        return config_to_json(config).dump(2);
    } catch (const json::OrderedJson::exception& e) {
        return Error(json::without_exception_tag(e.what()));
    }
}

}  // namespace quillet::settings
