// The shell's pure rules: which address serves which file, where a page may go, the bridge's
// message forms and the web data folders. No display needed.
#include <gtest/gtest.h>

#include <array>

#include "platform/linux/app_scheme.h"
#include "platform/linux/bridge_protocol.h"
#include "platform/linux/navigation_rules.h"
#include "platform/linux/web_data_folders.h"

namespace quillet::platform::linux_desktop {
namespace {

// Checks both directions of the address rule: app_page_address builds an address with or without a
// leading slash in the page name, and AppFiles::find turns an address back into an embedded file.
// The part after the host is looked up below "ui/", so "deep/main.js" finds "ui/deep/main.js".
TEST(AppScheme, PageAddressesAndLookup) {
    EXPECT_EQ(app_page_address("index.html?overlay=1"), "quillet://app/index.html?overlay=1");
    EXPECT_EQ(app_page_address("/index.html"), "quillet://app/index.html");

    // The icon sits outside "ui/" on purpose. Because "icons/tray.png" does exist in the table,
    // the two cases that climb out with ".." can fail only by rule, not because there is nothing
    // to find.
    const std::array<EmbeddedFile, 3> files{
        EmbeddedFile{"ui/index.html", "<html>"},
        EmbeddedFile{"ui/deep/main.js", "js"},
        EmbeddedFile{"icons/tray.png", "png"},
    };
    AppFiles table(files);
    struct Case {
        std::string_view uri;
        std::string_view served;  // empty: not found
    };
    constexpr std::array cases{
        Case{"quillet://app/index.html", "ui/index.html"},
        Case{"quillet://app/index.html?overlay=1", "ui/index.html"},
        Case{"quillet://app/index.html#top", "ui/index.html"},
        Case{"QUILLET://APP/index.html", "ui/index.html"},
        Case{"quillet://app/", "ui/index.html"},
        Case{"quillet://app", "ui/index.html"},
        Case{"quillet://app/deep/main.js", "ui/deep/main.js"},
        Case{"quillet://app/deep%2Fmain.js", "ui/deep/main.js"},
        Case{"quillet://app/missing.html", ""},
        Case{"quillet://app/Index.html", ""},
        Case{"quillet://app/../icons/tray.png", ""},
        Case{"quillet://app/%2E%2E/icons/tray.png", ""},
        Case{"quillet://app/index.html%00.js", ""},
        Case{"quillet://other/index.html", ""},
        Case{"https://app/index.html", ""},
        Case{"", ""},
    };
    for (const auto& c : cases) {
        auto found = table.find(c.uri);
        // The error must quote the address exactly as it was asked for, with its escapes and
        // letter case untouched.
        if (c.served.empty()) {
            ASSERT_TRUE(found.is_error()) << c.uri;
            EXPECT_EQ(found.error().message(), "no page at \"" + std::string(c.uri) + "\"");
        } else {
            // ASSERT rather than EXPECT, because the next line reads through the result and needs
            // it to hold a file.
            ASSERT_TRUE(found.has_value()) << c.uri;
            EXPECT_EQ(found->path, c.served) << c.uri;
        }
    }
}

// The type depends on the last extension of the file name alone; the file's content is not passed
// in.
TEST(AppScheme, ContentTypes) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    // Text formats carry the charset, since a page may declare none itself. The extension is
    // compared without regard to case ("data.JSON"), and only its last part counts, so
    // "archive.tar.gz" is judged by "gz" and falls back to the octet stream. A dot in a folder
    // name is no extension: "ui/dir.html/file" gets the fallback too.
    constexpr std::array cases{
        Case{"ui/index.html", "text/html; charset=utf-8"},
        Case{"ui/main.js", "text/javascript; charset=utf-8"},
        Case{"ui/style.css", "text/css; charset=utf-8"},
        Case{"ui/data.JSON", "application/json; charset=utf-8"},
        Case{"ui/logo.svg", "image/svg+xml"},
        Case{"ui/icon.png", "image/png"},
        Case{"ui/font.woff2", "font/woff2"},
        Case{"ui/archive.tar.gz", "application/octet-stream"},
        Case{"ui/no_extension", "application/octet-stream"},
        Case{"ui/dir.html/file", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

// Runs a table of requests through decide_navigation. The verdict depends on the address, the
// window kind, the cause, the mouse button and the held keys together, so neighbouring rows mostly
// change one of these at a time.
TEST(NavigationRules, LinksAndFrames) {
    using enum NavigationVerdict;
    // The modifier sets are named by the keys they hold; a key not mentioned in the initialiser is
    // up.
    constexpr KeyModifiers none{};
    constexpr KeyModifiers control{.control = true};
    constexpr KeyModifiers shift{.shift = true};
    constexpr KeyModifiers control_super{.control = true, .super = true};
    constexpr KeyModifiers shift_alt{.shift = true, .alt = true};
    constexpr auto link = NavigationCause::LinkClick;
    constexpr auto other = NavigationCause::Other;
    constexpr auto same = NavigationKind::SameWindow;
    constexpr auto fresh = NavigationKind::NewWindow;
    struct Case {
        std::string_view uri;
        NavigationKind kind;
        NavigationCause cause;
        unsigned button;
        KeyModifiers modifiers;
        NavigationVerdict verdict;
    };
    constexpr std::array cases{
        // The app's own pages, and frames a page makes itself.
        Case{"quillet://app/index.html", same, other, 0, none, Allow},
        Case{"quillet://app/index.html?overlay=1", same, link, 1, none, Allow},
        Case{"about:blank", same, other, 0, none, Allow},
        Case{"about:srcdoc", same, other, 0, none, Allow},
        // target="_blank" with the primary button, for the four outside schemes.
        Case{"https://quillet.app/help", fresh, link, 1, none, OpenExternally},
        Case{"http://example.com/", fresh, link, 1, none, OpenExternally},
        Case{"mailto:a@example.com", fresh, link, 1, none, OpenExternally},
        Case{"tel:+821012345678", fresh, link, 1, none, OpenExternally},
        Case{"HTTPS://EXAMPLE.COM/", fresh, link, 1, none, OpenExternally},
        // Control or Shift, without Super or Alt.
        Case{"https://example.com/", same, link, 1, control, OpenExternally},
        Case{"https://example.com/", same, link, 1, shift, OpenExternally},
        Case{"https://example.com/", same, link, 1, control_super, Refuse},
        Case{"https://example.com/", same, link, 1, shift_alt, Refuse},
        Case{"https://example.com/", fresh, link, 1, control_super, OpenExternally},
        // Anything else that leaves the app is refused.
        Case{"https://example.com/", same, link, 1, none, Refuse},
        Case{"https://example.com/", fresh, link, 2, none, Refuse},
        Case{"https://example.com/", fresh, link, 0, none, Refuse},
        Case{"https://example.com/", fresh, other, 1, none, Refuse},
        Case{"https://example.com/", same, other, 0, control, Refuse},
        Case{"file:///etc/passwd", fresh, link, 1, none, Refuse},
        Case{"javascript:alert(1)", fresh, link, 1, none, Refuse},
        Case{"data:text/html,hi", same, other, 0, none, Refuse},
        Case{"quillet://app/index.html", fresh, link, 1, none, Refuse},
        Case{"about:config", same, other, 0, none, Refuse},
    };
    for (const auto& c : cases) {
        NavigationRequest request{c.uri, c.kind, c.cause, c.button, c.modifiers};
        // The failure text leaves out the modifiers, kind and cause, so rows that differ only in
        // those print the same words; compare the verdicts to tell them apart.
        EXPECT_EQ(decide_navigation(request), c.verdict) << c.uri << " button " << c.button;
    }
}

// Covers the full form, the two short forms of `args`, and the malformed messages along with the
// id that can still be recovered from them.
TEST(BridgeProtocol, ReadsRequests) {
    // Takes valid JSON only: value() is called on the parse result without a check. What is tested
    // is the shape of the message, not the JSON syntax.
    auto read = [](std::string_view text) { return read_page_request(json::parse(text).value()); };

    auto full = read(R"({"id":7,"command":"save_config","args":{"cfg":{"a":1}}})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->id, 7);
    EXPECT_EQ(full->command, "save_config");
    EXPECT_EQ(full->args, json::Json::parse(R"({"cfg":{"a":1}})"));

    // Left out or null, `args` becomes an empty object, so a command handler can look up keys
    // without checking the type first.
    for (auto text : {R"({"id":1,"command":"x"})", R"({"id":1,"command":"x","args":null})"}) {
        auto request = read(text);
        ASSERT_TRUE(request.has_value()) << text;
        EXPECT_EQ(request->args, json::Json::object()) << text;
    }

    // `id` is what page_request_id must find in the message even though the request as a whole is
    // refused; nullopt means there is no usable id to answer under.
    struct Bad {
        std::string_view text;
        std::optional<std::int64_t> id;
        std::string_view message;
    };
    // An id counts only as a non-zero whole number: 0, 1.5 and the string "1" are all reported as
    // missing, as is a message that is not an object. With a good id, a missing, empty or wrongly
    // typed `command` each has its own text, and bad `args` are reported with the command's name
    // and the type that was found.
    const std::array cases{
        Bad{R"({"id":3,"command":"x","args":[1]})", 3,
            "invalid args for command x: expected an object, got array"},
        Bad{R"({"id":3,"command":"x","args":"s"})", 3,
            "invalid args for command x: expected an object, got string"},
        Bad{R"({"id":4,"args":{}})", 4, "invalid bridge message: missing `command`"},
        Bad{R"({"id":4,"command":""})", 4, "invalid bridge message: empty `command`"},
        Bad{R"({"id":5,"command":5})", 5, "invalid type for `command`: integer, expected a string"},
        Bad{R"({"command":"x"})", std::nullopt, "invalid bridge message: missing request id"},
        Bad{R"({"id":0,"command":"x"})", std::nullopt,
            "invalid bridge message: missing request id"},
        Bad{R"({"id":1.5,"command":"x"})", std::nullopt,
            "invalid bridge message: missing request id"},
        Bad{R"({"id":"1","command":"x"})", std::nullopt,
            "invalid bridge message: missing request id"},
        Bad{R"([1,2])", std::nullopt, "invalid bridge message: missing request id"},
    };
    for (const auto& c : cases) {
        auto message = json::parse(c.text).value();
        // The id is read separately from the request, so a message with id 3 and bad `args` still
        // yields 3 for an error answer.
        EXPECT_EQ(page_request_id(message), c.id) << c.text;
        auto request = read_page_request(message);
        ASSERT_TRUE(request.is_error()) << c.text;
        EXPECT_EQ(request.error().message(), c.message) << c.text;
    }
}

// Repeated keys inside `args` go with the request, relative to `args`; others stay behind.
TEST(BridgeProtocol, KeepsTheArgumentsRepeatedKeys) {
    // `id` is repeated at the top level, `hotkey` inside `cfg`, and `x` directly in `args`, which
    // gives one duplicate outside `args` and two inside at different depths.
    auto parsed = json::parse_noting_duplicates(
        R"({"id":2,"id":3,"command":"save_config","args":{"cfg":{"hotkey":"a","hotkey":"b"},"x":1,"x":2}})");
    ASSERT_TRUE(parsed.has_value());
    auto request = read_page_request(parsed.value().value, parsed.value().duplicates);
    ASSERT_TRUE(request.has_value());
    // The later of two equal keys wins, so 3 and not 2.
    EXPECT_EQ(request->id, 3);
    // Each entry is the path of the enclosing object and then the key. `hotkey` lies under {"cfg"}
    // with no leading "args", and `x` has an empty path because it sits in `args` itself. The
    // repeated `id` is not listed.
    EXPECT_EQ(request->duplicates_in_args,
              (std::vector<json::DuplicateKey>{{{"cfg"}, "hotkey"}, {{}, "x"}}));
}

// Whole strings are compared, which works because keys are written in alphabetical order: "b"
// before "a" in the source comes out as "a" before "b", and "error" comes before "id".
TEST(BridgeProtocol, WritesAnswersAndEvents) {
    EXPECT_EQ(reply_message(3, json::Json{{"b", 1}, {"a", "x"}}),
              R"({"id":3,"result":{"a":"x","b":1}})");
    EXPECT_EQ(reply_message(3, json::Json(nullptr)), R"({"id":3,"result":null})");
    // Only the outermost text reaches the page.
    EXPECT_EQ(reply_message(4, Error("서버 오류 401 Unauthorized: {}", Error("inner"))),
              R"({"error":"서버 오류 401 Unauthorized: {}","id":4})");
    // Invalid UTF-8 cannot travel as JSON: the result turns into an error, an error text is mended.
    auto broken = reply_message(5, json::Json("\xFF"));
    // Only the beginning is compared, since the rest of the text describes the encoding problem in
    // detail.
    EXPECT_TRUE(broken.starts_with(R"({"error":"the command's result is not valid JSON: )"))
        << broken;
    // The stray byte is replaced by U+FFFD, which is EF BF BD in UTF-8. The expected text is an
    // ordinary literal because a raw one would not turn the hex escapes into bytes.
    EXPECT_EQ(reply_message(6, Error("bad \xFF byte")),
              "{\"error\":\"bad \xEF\xBF\xBD byte\",\"id\":6}");

    EXPECT_EQ(event_message("audio_level", json::Json(0.5)).value(),
              R"({"event":"audio_level","payload":0.5})");
    EXPECT_EQ(event_message("auth_expired", json::Json(nullptr)).value(),
              R"({"event":"auth_expired","payload":null})");
    // C3 opens a two-byte UTF-8 sequence that never continues. An event has no request to answer,
    // so the failure goes back to the caller as an error instead of into a message.
    auto bad_event = event_message("x", json::Json("\xC3"));
    ASSERT_TRUE(bad_event.is_error());
    EXPECT_EQ(bad_event.error().message(), "cannot send event \"x\"");
}

// The three values are passed in as arguments, so the rules can be tested without changing the
// process environment.
TEST(WebDataFolders, FollowTheUsersFolders) {
    struct Case {
        // Null stands for a variable that is not set, which the rules must handle as well as an
        // empty one.
        const char* data_home;
        const char* cache_home;
        const char* home;
        std::string_view data;
        std::string_view cache;
    };
    // Each folder is chosen on its own: with data "/x/data/" and no cache value, data gives
    // "/x/data/quillet" without a doubled slash, while cache falls back to
    // "/home/u/.cache/quillet". An empty value counts as unset. With neither an XDG value nor a
    // home folder, both end up as "./quillet" in the current folder.
    constexpr std::array cases{
        Case{"/x/data", "/x/cache", "/home/u", "/x/data/quillet", "/x/cache/quillet"},
        Case{"/x/data/", nullptr, "/home/u", "/x/data/quillet", "/home/u/.cache/quillet"},
        Case{nullptr, nullptr, "/home/u", "/home/u/.local/share/quillet", "/home/u/.cache/quillet"},
        // Relative XDG values are ignored, as the base directory rules say.
        Case{"rel/data", "", "/home/u", "/home/u/.local/share/quillet", "/home/u/.cache/quillet"},
        Case{nullptr, nullptr, nullptr, "./quillet", "./quillet"},
        Case{nullptr, nullptr, "", "./quillet", "./quillet"},
    };
    for (const auto& c : cases) {
        auto folders = web_data_folders(c.data_home, c.cache_home, c.home);
        EXPECT_EQ(folders.data, c.data);
        EXPECT_EQ(folders.cache, c.cache);
    }
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
