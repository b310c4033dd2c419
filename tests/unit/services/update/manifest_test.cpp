// Reading update manifests for this build.
#include <gtest/gtest.h>

#include <string>

#include "services/update/update_manifest.h"

namespace quillet::services::update {
namespace {

// Fixes the architecture, so the entry looked up is "linux-x86_64" whatever machine runs the
// tests.
UpdateTarget linux_x86_64() {
    UpdateTarget target;
    target.arch = "x86_64";
    return target;
}

TEST(UpdateManifest, TakesThisBuildsEntryElseTheTopLevelPackage) {
    struct Case {
        std::string json;
        std::string url;  // empty: no package
    };
    // The entry for this target wins; without one the top-level "url" is used, even when
    // "platforms" lists other systems. With neither, parsing still succeeds and the package is
    // absent, so callers must check it before use.
    const Case cases[] = {
        {R"({"version":"1.0.0","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{
             "darwin-aarch64":{"url":"https://h/mac.tar.gz","signature":"s"},
             "linux-x86_64":{"url":"https://h/linux.tar.gz","signature":"s"}}})",
         "https://h/linux.tar.gz"},
        {R"({"version":"1.0.0","url":"https://h/any.tar.gz","signature":"s"})", "https://h/any.tar.gz"},
        {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://h/mac","signature":"s"}},
             "url":"https://h/fallback","signature":"s"})",
         "https://h/fallback"},
        {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://h/mac","signature":"s"}}})", ""},
        {R"({"version":"1.0.0"})", ""},
    };
    for (const Case& c : cases) {
        const auto manifest = parse_manifest(c.json, linux_x86_64());
        ASSERT_TRUE(manifest.has_value()) << c.json << ": " << manifest.error().to_string();
        EXPECT_EQ(manifest->version, "1.0.0");
        // An absent package is compared as an empty address, which lets one column describe both
        // outcomes.
        EXPECT_EQ(manifest->package ? manifest->package->url : "", c.url) << c.json;
    }
    const auto full = parse_manifest(cases[0].json, linux_x86_64()).value();
    EXPECT_EQ(full.notes, "n");
    EXPECT_EQ(full.pub_date, "2026-12-01T00:00:00Z");
}

// A package that is partly given is an error, unlike one that is left out: a lone top-level
// "signature" is refused for its missing "url", and this target's entry is refused for its missing
// "signature".
TEST(UpdateManifest, RefusesBrokenManifests) {
    struct Case {
        std::string json;
        std::string error;
    };
    // The rows for a wrong type hold just the field's name, because the text is searched for
    // within the whole message.
    const Case cases[] = {
        {"<html>not found</html>", "업데이트 정보가 JSON이 아니에요"},
        {"[]", "업데이트 정보가 JSON 객체가 아니에요"},
        {R"({"notes":"x"})", "업데이트 정보에 \"version\"이 없어요"},
        {R"({"version":1})", "version"},
        {R"({"version":"1.0.0","notes":["a"]})", "notes"},
        {R"({"version":"1.0.0","platforms":[]})", "업데이트 정보의 \"platforms\"가 객체가 아니에요"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
         "업데이트 정보의 \"linux-x86_64\" 항목: \"signature\"가 없어요"},
        {R"({"version":"1.0.0","signature":"s"})", "업데이트 정보: \"url\"이 없어요"},
    };
    for (const Case& c : cases) {
        const auto manifest = parse_manifest(c.json, linux_x86_64());
        ASSERT_TRUE(manifest.is_error()) << c.json;
        // A substring search leaves room for details around the expected text, such as those a
        // JSON parser adds.
        EXPECT_NE(manifest.error().to_string().find(c.error), std::string::npos)
            << c.json << " gave " << manifest.error().to_string();
    }
}

}  // namespace
}  // namespace quillet::services::update
