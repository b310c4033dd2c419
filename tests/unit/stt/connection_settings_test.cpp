/*
 * Checks the three steps that turn stored configuration into what a speech connection needs: the
 * WebSocket address, the settings object and the JSON configuration message.
 * stt_settings_from_config normalizes the hints and derives the strict flag, and
 * configuration_message serializes an SttSettings. The tests build their inputs by hand and call
 * each step separately, so no connection is opened.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "settings/config.h"
#include "stt/connection_url.h"
#include "stt/stt_settings.h"

namespace quillet::stt {
namespace {

TEST(SttConnectionUrl, RewritesTheSchemeAndAppendsTheTokenAsStored) {
    struct Case {
        std::string_view server_url;
        std::string_view token;
        std::string_view expected;
    };
    const Case cases[] = {
        {"https://api.example.test///", "tok", "wss://api.example.test/stt?token=tok"},
        {"http://api.example.test///", "tok", "ws://api.example.test/stt?token=tok"},
        {"wss://api.example.test//", "tok", "wss://api.example.test/stt?token=tok"},
        {"https://api.example.test:8443/base/", "t",
         "wss://api.example.test:8443/base/stt?token=t"},
        {"HTTPS://api.example.test", "t", "HTTPS://api.example.test/stt?token=t"},
        {"ftp://x", "t", "ftp://x/stt?token=t"},
        {"/", "t", "/stt?token=t"},
        {"https://h", "a+b/c=d%2F", "wss://h/stt?token=a+b/c=d%2F"},
        {"https://h", "", "wss://h/stt?token="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stt_connection_url(c.server_url, c.token), c.expected) << c.server_url;
}

TEST(SttSettings, LowerCasesHintsAndIsStrictExactlyWithOneHint) {
    settings::Config config;
    config.server_url = "https://h";
    config.auth_token = "tok";
    config.terms = {"퀼렛", "Beast"};
    config.context_general = {{"domain", "Software"}};
    config.language_hints = {"KO"};
    // The stored flag is set to the opposite of the expected result here and in the two-hint case,
    // which proves that the number of hints decides and the stored value is ignored.
    config.language_hints_strict = false;
    SttSettings one = stt_settings_from_config(config);
    EXPECT_EQ(one.language_hints, (std::vector<std::string>{"ko"}));
    EXPECT_TRUE(one.language_hints_strict);
    EXPECT_EQ(one.terms, config.terms);
    EXPECT_EQ(one.context_general, config.context_general);
    EXPECT_EQ(one.server_url, "https://h");
    EXPECT_EQ(one.auth_token, "tok");

    config.language_hints = {"Ko", "EN"};
    config.language_hints_strict = true;
    SttSettings two = stt_settings_from_config(config);
    EXPECT_EQ(two.language_hints, (std::vector<std::string>{"ko", "en"}));
    EXPECT_FALSE(two.language_hints_strict);

    // The stored flag is still true from the step above, yet no hints must give false.
    config.language_hints = {};
    EXPECT_FALSE(stt_settings_from_config(config).language_hints_strict);
}

TEST(SttConfigurationMessage, IsCompactWithKeysInByteOrder) {
    SttSettings plain;
    plain.language_hints = {"ko"};
    plain.language_hints_strict = true;
    // The whole text is compared, so an added space, a moved key or a changed default fails the
    // test. Sorting applies inside nested objects as well: "general" comes before "terms".
    EXPECT_EQ(configuration_message(plain).value(),
              R"({"audio_format":"pcm_s16le","context":{"general":[],"terms":[]},)"
              R"("enable_endpoint_detection":true,"language_hints":["ko"],)"
              R"("language_hints_strict":true,"max_endpoint_delay_ms":800,"num_channels":1,)"
              R"("sample_rate":16000})");

    // Default settings still write every key, with empty arrays for the missing lists instead of
    // leaving them out.
    SttSettings empty;
    EXPECT_EQ(configuration_message(empty).value(),
              R"({"audio_format":"pcm_s16le","context":{"general":[],"terms":[]},)"
              R"("enable_endpoint_detection":true,"language_hints":[],)"
              R"("language_hints_strict":false,"max_endpoint_delay_ms":800,"num_channels":1,)"
              R"("sample_rate":16000})");

    SttSettings full;
    full.terms = {"퀼렛", "a\"b"};
    // Context pairs become an array of key/value objects, so they keep the order given: "zeta"
    // stays ahead of "alpha" although object keys are sorted.
    full.context_general = {{"zeta", "끝"}, {"alpha", "처음"}};
    full.language_hints = {"ko", "en"};
    EXPECT_EQ(configuration_message(full).value(),
              R"({"audio_format":"pcm_s16le","context":{"general":[{"key":"zeta","value":"끝"},)"
              R"({"key":"alpha","value":"처음"}],"terms":["퀼렛","a\"b"]},)"
              R"("enable_endpoint_detection":true,"language_hints":["ko","en"],)"
              R"("language_hints_strict":false,"max_endpoint_delay_ms":800,"num_channels":1,)"
              R"("sample_rate":16000})");
}

TEST(SttConfigurationMessage, InvalidTextIsAnErrorNotAnException) {
    SttSettings broken;
    // The byte 0xFF can never occur in valid UTF-8, so the text cannot be written as JSON. The
    // failure has to come back in the result, because an exception would end this test.
    broken.terms = {"\xff"};
    EXPECT_TRUE(configuration_message(broken).is_error());
}

}  // namespace
}  // namespace quillet::stt
