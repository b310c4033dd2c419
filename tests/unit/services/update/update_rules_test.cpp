// The update's pure rules: first delay, manifest address, versions, release notes, progress.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/update/download_progress.h"
#include "services/update/release_notes.h"
#include "services/update/semantic_version.h"
#include "services/update/update_config.h"

namespace quillet::services::update {
namespace {

TEST(UpdateFirstDelay, ParsesUnsignedSecondsElseSixty) {
    struct Case {
        std::optional<std::string> value;
        long long seconds;
    };
    // One leading plus is allowed here, while the function of the same name in the services
    // namespace refuses it. Other malformed values and an unset variable give 60. A number too
    // large is held at 3155760000 seconds, which is 100 years of 365.25 days.
    const Case cases[] = {
        {"5", 5},          {"+5", 5},       {"0", 0},         {"0005", 5},       {"-5", 60},
        {"abc", 60},       {"", 60},        {"+", 60},        {" 5", 60},        {"5 ", 60},
        {"5s", 60},        {"1.5", 60},     {"++5", 60},      {std::nullopt, 60},
        // Far beyond any useful delay, yet never wrapped round to "at once".
        {"99999999999999999999999", 3'155'760'000LL},
    };
    for (const Case& c : cases) {
        // The view points into the case's own string, which outlives the call.
        const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        EXPECT_EQ(parse_first_delay(value).count(), c.seconds) << (c.value ? *c.value : "(unset)");
    }
}

TEST(UpdateEndpoint, FillsEveryPlaceholder) {
    UpdateTarget target;
    target.arch = "x86_64";
    EXPECT_EQ(target.key(), "linux-x86_64");
    // The version appears twice, so replacing just the first match would fail. "{{target}}"
    // becomes the system alone, not the "linux-x86_64" that key() returns.
    EXPECT_EQ(fill_placeholders("https://h/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}?v={{current_version}}",
                                "0.9.15", target),
              "https://h/linux/x86_64/0.9.15/tar.gz?v=0.9.15");
    // An unknown placeholder stays in the address as it is and is not an error.
    EXPECT_EQ(fill_placeholders("https://h/{{unknown}}/latest.json", "1.0.0", target), "https://h/{{unknown}}/latest.json");
}

TEST(UpdateEndpoint, RefusesAddressesThatDoNotParseOrAreNotHttps) {
    struct Case {
        std::string address;
        bool allow_insecure;
        std::string error_prefix;  // empty: accepted
    };
    // An address that does not parse as an absolute one and an address with a refused scheme have
    // different prefixes. The scheme is compared without regard to case. Allowing insecure
    // addresses admits http but still refuses ftp.
    const Case cases[] = {
        {"https://download.example/latest.json", false, ""},
        {"HTTPS://download.example/{{target}}-{{arch}}.json", false, ""},
        {"http://download.example/latest.json", false, "업데이트 엔드포인트 설정 오류: HTTPS 주소만 쓸 수 있어요"},
        {"http://127.0.0.1:8080/latest.json", true, ""},
        {"ftp://download.example/latest.json", true, "업데이트 엔드포인트 설정 오류: "},
        {"", false, "업데이트 엔드포인트 URL 오류: "},
        {"latest.json", false, "업데이트 엔드포인트 URL 오류: "},
        {"https://", false, "업데이트 엔드포인트 URL 오류: "},
    };
    for (const Case& c : cases) {
        UpdateTarget target;
        target.arch = "x86_64";
        // The accepted rows succeed with "key" as the signing key, so a good result here says
        // nothing about whether the key can be parsed.
        auto prepared = prepare_updater(c.address, "key", target, "0.9.15", c.allow_insecure);
        if (c.error_prefix.empty()) {
            EXPECT_TRUE(prepared.has_value()) << c.address << ": " << prepared.error().to_string();
        } else {
            ASSERT_TRUE(prepared.is_error()) << c.address;
            EXPECT_TRUE(prepared.error().to_string().starts_with(c.error_prefix))
                << c.address << " gave " << prepared.error().to_string();
        }
    }
}

TEST(SemanticVersion, OrdersByPrecedence) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Numbers compare by value, so 0.10.0 is above 0.9.15 and beta.2 is below beta.11. A
    // pre-release ranks below its release, a numeric part below a textual one, and build data is
    // ignored. The 19 nines exceed a signed 64-bit integer but fit an unsigned one.
    const Case cases[] = {
        {"1.0.0", "1.0.0", 0},          {"v1.0.0", "1.0.0", 0},          {"1.0.0+build.7", "1.0.0", 0},
        {"1.0.1", "1.0.0", 1},          {"1.1.0", "1.0.9", 1},           {"2.0.0", "1.99.99", 1},
        {"0.9.15", "0.9.16", -1},       {"0.10.0", "0.9.15", 1},         {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0-beta.11", 1},
        {"9999999999999999999.0.0", "1.0.0", 1},
    };
    for (const Case& c : cases) {
        const auto a = parse_semantic_version(c.a);
        const auto b = parse_semantic_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which catches a comparison that is right in
        // one direction only.
        EXPECT_EQ(compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(SemanticVersion, RefusesWhatIsNotAVersion) {
    // Exactly three numbers are needed, without leading zeros, and at most one "v". An empty
    // pre-release or build part is refused, as are 20 nines, which no longer fit 64 unsigned bits.
    for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1..0", "a.b.c", "1.0.0 ",
                             "-1.0.0", "1.0.0+", "1.0.0-be$ta", "99999999999999999999.0.0", "vv1.0.0"})
        EXPECT_FALSE(parse_semantic_version(text)) << '"' << text << '"';
    // Printing drops the "v" but keeps the pre-release and build parts.
    EXPECT_EQ(parse_semantic_version("v1.2.3-rc.1+7")->to_string(), "1.2.3-rc.1+7");
}

TEST(ReleaseNotes, UrgentFlagAndNotesList) {
    struct Case {
        std::string notes;
        bool urgent;
        std::vector<std::string> list;
    };
    // The mark makes notes urgent only when nothing but white space comes before it, yet
    // notes_list also strips it from the start of later lines: "[필수] [필수] - 넷째" loses both marks
    // and then its bullet. Lines left empty are dropped. A carriage return is removed before a
    // newline but does not end a line by itself.
    const Case cases[] = {
        {"  \t[필수] 보안 수정\n- 더 빨라졌어요", true, {"보안 수정", "더 빨라졌어요"}},
        {"\n\n[필수]\n", true, {}},
        {"새 기능 [필수]", false, {"새 기능 [필수]"}},
        {"- 첫째\n  -  \n• 둘째\r\n*-•셋째\n\n[필수] [필수] - 넷째", false, {"첫째", "둘째", "셋째", "넷째"}},
        // Only one run of bullets goes: a blank ends it.
        {"* - 다섯째", false, {"- 다섯째"}},
        {"한 줄\r둘째 줄이 아님", false, {"한 줄\r둘째 줄이 아님"}},
        {"", false, {}},
        {"   ", false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_urgent(c.notes), c.urgent) << c.notes;
        EXPECT_EQ(notes_list(c.notes), c.list) << c.notes;
    }
}

TEST(DownloadProgress, PublishesWholePercentagesOnlyWhenTheyChange) {
    // The length is that of one received block, not the sum so far; published is the percentage
    // add returns, or nothing when it has not changed.
    struct Step {
        std::size_t length;
        std::optional<std::uint64_t> total;
        std::optional<int> published;
    };
    // Percentages are rounded down: 5 of 1000 is still 0, 10 gives 1, 14 is still 1 and 1000 gives
    // 100. A total of zero is treated as unknown, which also avoids a division by zero.
    const std::vector<std::vector<Step>> runs = {
        // Known length: 0 is already out, so the first change is the first publication.
        {{5, 1000, std::nullopt}, {5, 1000, 1}, {4, 1000, std::nullopt}, {986, 1000, 100}},
        // Unknown or zero length: nothing between the start and the end.
        {{100, std::nullopt, std::nullopt}, {100, 0, std::nullopt}},
        // More than announced stays at 100.
        {{600, 500, 100}, {600, 500, std::nullopt}},
        // A small total: several points at once.
        {{1, 3, 33}, {1, 3, 66}, {1, 3, 100}},
    };
    for (const auto& run : runs) {
        // The object adds up the blocks and remembers the last percentage, so each run needs a
        // fresh one and its steps must stay in order.
        DownloadProgress progress;
        for (const Step& step : run)
            EXPECT_EQ(progress.add(step.length, step.total), step.published);
    }
}

}  // namespace
}  // namespace quillet::services::update
