/*
 * Pins the JSON form of the settings record in both directions: text becomes a Config through
 * parse_config_text, and a Config becomes text through encode_config or a JSON tree through
 * config_to_json. Decoding runs over a table whose valid rows each edit their own copy of the
 * expected defaults. Encoding is compared with whole literal texts, so key order and indentation
 * count as much as the values. The two sides meet in round trips, where encoded output must decode
 * to the record it came from.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/config_codec.h"

namespace quillet::settings {
namespace {

// The default record as a file would give it: the address is normalised later, by the store.
Config decoded_defaults() {
    Config config;
    // A text without server_url decodes to an empty address, while a new Config already holds the
    // default one. Without this line the row for "{}" would differ in that single member.
    config.server_url.clear();
    return config;
}

TEST(ConfigRecord, Defaults) {
    const Config config = default_config();
    EXPECT_EQ(config.server_url, "https://api.quillet.app");
    EXPECT_EQ(config.auth_token, "");
    EXPECT_TRUE(config.terms.empty());
    EXPECT_EQ(config.hotkey, "CmdOrCtrl+Shift+Space");
    EXPECT_EQ(config.language_hints, (std::vector<std::string>{"ko", "en"}));
    EXPECT_FALSE(config.language_hints_strict);
    EXPECT_EQ(config.language, "ko");
    EXPECT_EQ(config.purpose, "general");
    EXPECT_TRUE(config.context_general.empty());
    EXPECT_FALSE(config.llm.has_value());
    EXPECT_TRUE(config.show_indicator);
    EXPECT_EQ(config.indicator_opacity, 30);
    // Only the length of the prompt is compared here, so an edit that makes it longer or shorter
    // shows up. The next check ties the prompt to LlmConfig: llm is absent by default, but once it
    // exists it starts with this text.
    EXPECT_EQ(DEFAULT_SYSTEM_PROMPT.size(), 238u);
    EXPECT_EQ(LlmConfig{}.system_prompt, DEFAULT_SYSTEM_PROMPT);
}

// A row with {} as expect and a row with a lambda that does nothing mean different things: the
// first text must be refused, the second must decode to plain defaults.
struct DecodeCase {
    const char* name;
    std::string text;
    // Applied to the decoded defaults to get the expected record; empty when the text is invalid.
    std::function<void(Config&)> expect;
};

TEST(ConfigDecode, TableOfTexts) {
    // Accepted texts come first, refused ones after the blank line. Opacity is checked for range
    // and for JSON type: 300 and -1 lie outside 0..255, and 30.0 is refused although it equals 30,
    // because it is written as a float. Duplicate keys are refused at each depth tried, even for a
    // key that would otherwise be skipped, so skipping an unknown key must still take note of its
    // name.
    const std::vector<DecodeCase> cases = {
        {"empty object", "{}", [](Config&) {}},
        {"white space around", " \n\t{}\r\n ", [](Config&) {}},
        {"every key in another order",
         R"({"indicator_opacity":255,"show_indicator":false,"llm":{"system_prompt":"p","enabled":true},
             "context_general":[{"value":"Software engineering","key":"domain"}],"purpose":"development",
             "language":"en","language_hints_strict":true,"language_hints":["en"],"hotkey":"Alt+Space",
             "terms":["퀼렛","gRPC"],"auth_token":"tok","server_url":" https://x.example "})",
         [](Config& c) {
             // The spaces around the address survive, since decoding takes the string as it
             // stands. The keys of this text run in exactly the reverse of the written order,
             // inside llm and the context entry too.
             c.server_url = " https://x.example ";
             c.auth_token = "tok";
             c.terms = {"퀼렛", "gRPC"};
             c.hotkey = "Alt+Space";
             c.language_hints = {"en"};
             c.language_hints_strict = true;
             c.language = "en";
             c.purpose = "development";
             c.context_general = {{"domain", "Software engineering"}};
             // The initialiser follows the member order, enabled and then system_prompt. The
             // positional form [false,"q"] relies on the same order.
             c.llm = LlmConfig{true, "p"};
             c.show_indicator = false;
             c.indicator_opacity = 255;
         }},
        {"unknown keys skipped, keys case-sensitive",
         R"({"system_prompt":"x","extra":{"a":[1,{"b":null}]},"Show_Indicator":"no","HOTKEY":1})",
         [](Config&) {}},
        {"llm null", R"({"llm":null})", [](Config&) {}},
        {"llm empty object", R"({"llm":{}})", [](Config& c) { c.llm = LlmConfig{}; }},
        {"llm enabled only", R"({"llm":{"enabled":true}})",
         [](Config& c) { c.llm = LlmConfig{true}; }},
        {"llm positional, short", R"({"llm":[true]})", [](Config& c) { c.llm = LlmConfig{true}; }},
        {"llm positional, full", R"({"llm":[false,"q"]})",
         [](Config& c) {
             // An llm array may stop early, and the members left out keep their defaults: [true]
             // still has the default prompt. A third element is refused further down.
             c.llm = LlmConfig{false, "q"};
         }},
        {"opacity bounds", R"({"indicator_opacity":0})",
         [](Config& c) { c.indicator_opacity = 0; }},
        {"context entry positional", R"({"context_general":[["domain","의료"]]})",
         [](Config& c) {
             // A context entry given as an array needs exactly two elements, key and then value.
             // Neither has a default to fall back on, so one element is refused just as three are.
             c.context_general = {{"domain", "의료"}};
         }},
        {"escapes decoded", R"({"purpose":"a\"b\\c\n\u0001\u00e9\ud55c"})",
         [](Config& c) { c.purpose = "a\"b\\c\n\x01\xC3\xA9\xED\x95\x9C"; }},
        {"positional, two elements", R"(["https://a.example","tok"])",
         [](Config& c) {
             // A short array fills members from the front: two elements set the address and the
             // token, and the other ten members keep their defaults.
             c.server_url = "https://a.example";
             c.auth_token = "tok";
         }},
        {"positional, empty", "[]", [](Config&) {}},
        {"positional, all twelve",
         R"(["s","t",["x"],"Alt+A",["en"],true,"en","medical",[{"key":"k","value":"v"}],{},false,7])",
         [](Config& c) {
             // The array follows the order in which the keys are written to the file, so moving a
             // member would change what an existing positional file means.
             c.server_url = "s";
             c.auth_token = "t";
             c.terms = {"x"};
             c.hotkey = "Alt+A";
             c.language_hints = {"en"};
             c.language_hints_strict = true;
             c.language = "en";
             c.purpose = "medical";
             c.context_general = {{"k", "v"}};
             // The tenth element is {}, which makes llm present with its own defaults. A null
             // there would leave it absent.
             c.llm = LlmConfig{};
             c.show_indicator = false;
             c.indicator_opacity = 7;
         }},

        {"opacity 300", R"({"indicator_opacity":300})", {}},
        {"opacity negative", R"({"indicator_opacity":-1})", {}},
        {"opacity fractional", R"({"indicator_opacity":30.5})", {}},
        {"opacity as float", R"({"indicator_opacity":30.0})", {}},
        {"opacity as text", R"({"indicator_opacity":"30"})", {}},
        {"show_indicator as text", R"({"show_indicator":"true"})", {}},
        {"server_url null", R"({"server_url":null})", {}},
        {"terms not a list", R"({"terms":"a"})", {}},
        {"terms with a number", R"({"terms":["a",1]})", {}},
        {"llm wrong type", R"({"llm":true})", {}},
        {"llm member wrong type", R"({"llm":{"enabled":"yes"}})", {}},
        {"llm positional too long", R"({"llm":[true,"p",1]})", {}},
        {"context entry without value", R"({"context_general":[{"key":"domain"}]})", {}},
        {"context entry without key", R"({"context_general":[{"value":"x"}]})", {}},
        {"context entry positional, one member", R"({"context_general":[["domain"]]})", {}},
        {"context entry positional, three members", R"({"context_general":[["a","b","c"]]})", {}},
        {"context entry value not text", R"({"context_general":[{"key":"a","value":1}]})", {}},
        {"duplicate top-level key", R"({"language":"ko","language":"en"})", {}},
        {"duplicate unknown key", R"({"x":1,"x":1})", {}},
        {"duplicate in llm", R"({"llm":{"enabled":true,"enabled":false}})", {}},
        {"duplicate in context entry",
         R"({"context_general":[{"key":"a","key":"b","value":"c"}]})",
         {}},
        {"trailing garbage", "{} x", {}},
        {"second object", "{}{}", {}},
        {"positional, thirteen elements",
         R"(["s","t",[],"h",[],false,"ko","g",[],null,true,30,0])",
         {}},
        {"positional, wrong type", R"(["s",5])", {}},
        {"not an object", R"("text")", {}},
        {"null", "null", {}},
        {"empty text", "", {}},
        {"not JSON", "server_url = x", {}},
        {"cut short", R"({"terms":["a")", {}},
        {"invalid UTF-8", "{\"purpose\":\"\xC3\x28\"}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = parse_config_text(c.text);
        // Refused rows only have to fail; the wording of the errors is pinned by the next test.
        if (!c.expect) {
            EXPECT_TRUE(decoded.is_error());
            continue;
        }
        // A failed ASSERT ends the whole test, so later rows do not run, and value() below is not
        // reached on an error. The message is built only on failure, so error() is not called on a
        // good result.
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        Config expected = decoded_defaults();
        c.expect(expected);
        EXPECT_EQ(decoded.value(), expected);
    }
}

TEST(ConfigDecode, ErrorsNameTheOffendingValue) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Paths in the messages use a dot for members and a zero-based index for lists, so
    // `context_general[1]` is the second entry. In the thirteen-element array the first element,
    // 1, also has the wrong type for an address, yet the length is what gets reported: the count
    // is checked before the elements.
    const Case cases[] = {
        {R"({"show_indicator":"true"})",
         "invalid type for `show_indicator`: string, expected a boolean"},
        {R"({"indicator_opacity":300})",
         "invalid value for `indicator_opacity`: 300, expected an integer in 0..255"},
        {R"({"context_general":[{"key":"a","value":"b"},{"key":"c"}]})",
         "missing field `value` in `context_general[1]`"},
        {R"({"terms":["a",1]})", "invalid type for `terms[1]`: integer, expected a string"},
        {R"({"llm":{"enabled":1}})", "invalid type for `llm.enabled`: integer, expected a boolean"},
        {R"([1,2,3,4,5,6,7,8,9,10,11,12,13])",
         "invalid length 13 for `Config`, expected at most 12 elements"},
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {"true", "invalid type: boolean, expected an object or an array"},
    };
    for (const auto& c : cases) {
        auto decoded = parse_config_text(c.text);
        ASSERT_TRUE(decoded.is_error()) << c.text;
        EXPECT_EQ(decoded.error().to_string(), c.error);
    }
}

// Every member set to something other than its default, with texts that need escaping.
Config full_record() {
    Config config;
    config.server_url = "https://stt.example/v1";
    config.auth_token = "tok-123";
    config.terms = {"퀼렛", "gRPC"};
    config.hotkey = "Alt+Shift+D";
    config.language_hints = {"ko"};
    config.language_hints_strict = true;
    config.language = "ko";
    config.purpose = "development";
    config.context_general = {{"domain", "Software engineering"},
                              {"style", "따옴표 \" 역슬래시 \\"}};
    config.llm = LlmConfig{true, "줄\n탭\t제어\x01\x1f 삭제\x7f /"};
    config.show_indicator = false;
    config.indicator_opacity = 100;
    return config;
}

TEST(ConfigEncode, ExactTextOfAFullRecord) {
    const std::string expected = R"({
  "server_url": "https://stt.example/v1",
  "auth_token": "tok-123",
  "terms": [
    "퀼렛",
    "gRPC"
  ],
  "hotkey": "Alt+Shift+D",
  "language_hints": [
    "ko"
  ],
  "language_hints_strict": true,
  "language": "ko",
  "purpose": "development",
  "context_general": [
    {
      "key": "domain",
      "value": "Software engineering"
    },
    {
      "key": "style",
      "value": "따옴표 \" 역슬래시 \\"
    }
  ],
  "llm": {
    "enabled": true,
    "system_prompt": "줄\n탭\t제어\u0001\u001f 삭제)"
                                 "\x7f"
                                 R"( /"
  },
  "show_indicator": false,
  "indicator_opacity": 100
})";
    auto text = encode_config(full_record());
    ASSERT_TRUE(text.has_value()) << text.error().to_string();
    EXPECT_EQ(text.value(), expected);
}

TEST(ConfigEncode, ExactTextOfTheDefaults) {
    // Empty members are still written: lists as [] on one line, an absent llm as null and the
    // token as "". The file therefore has the same twelve keys whatever the record holds.
    const std::string expected = R"({
  "server_url": "https://api.quillet.app",
  "auth_token": "",
  "terms": [],
  "hotkey": "CmdOrCtrl+Shift+Space",
  "language_hints": [
    "ko",
    "en"
  ],
  "language_hints_strict": false,
  "language": "ko",
  "purpose": "general",
  "context_general": [],
  "llm": null,
  "show_indicator": true,
  "indicator_opacity": 30
})";
    EXPECT_EQ(encode_config(default_config()).value(), expected);
}

TEST(ConfigEncode, RoundTripsAndRejectsInvalidUtf8) {
    auto text = encode_config(full_record());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(parse_config_text(text.value()).value(), full_record());

    Config broken;
    // The byte 0xFF cannot occur in UTF-8. The valid entry before it must not be enough for a
    // partial result.
    broken.terms = {"ok", "\xFF"};
    auto failed = encode_config(broken);
    ASSERT_TRUE(failed.is_error());
    // The JSON library starts its exception texts with this tag. The error has to name the UTF-8
    // problem without letting the tag through.
    EXPECT_EQ(failed.error().to_string().find("[json.exception"), std::string::npos);
    EXPECT_NE(failed.error().to_string().find("UTF-8"), std::string::npos)
        << failed.error().to_string();
}

TEST(ConfigToJson, TwelveKeysInFileOrder) {
    const auto json = config_to_json(default_config());
    std::vector<std::string> keys;
    // items() walks the object in its stored order, so a tree that sorted its keys would fail
    // here: auth_token would come first instead of server_url.
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"server_url", "auth_token", "terms", "hotkey",
                                              "language_hints", "language_hints_strict", "language",
                                              "purpose", "context_general", "llm", "show_indicator",
                                              "indicator_opacity"}));
    // The number type matters as well as the value, because the decoder refuses an opacity that
    // arrives as a float.
    EXPECT_TRUE(json["indicator_opacity"].is_number_unsigned());
    EXPECT_TRUE(json["llm"].is_null());
    EXPECT_TRUE(json["terms"].is_array());
    // The pages send the record back the same way.
    EXPECT_EQ(decode_config(json::Json::parse(json.dump())).value(), default_config());
}

}  // namespace
}  // namespace quillet::settings
