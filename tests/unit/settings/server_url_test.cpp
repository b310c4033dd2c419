/*
 * Runs a table of raw addresses through normalize_server_url and compares each result with the
 * exact text expected. Blank input and text containing a retired host fragment give the default
 * address, while other input loses only its outer white space, even when it is not a URL at all.
 */
#include <gtest/gtest.h>

#include "settings/server_url.h"

namespace quillet::settings {
namespace {

TEST(NormalizeServerUrl, TrimsAndReplacesRetiredHosts) {
    struct Case {
        const char* input;
        const char* expected;
    };
    constexpr const char* DEFAULT = "https://api.quillet.app";
    // The host match is a case-sensitive substring search, so the upper-case host stays as typed.
    const Case cases[] = {
        {"", DEFAULT},
        {"  ", DEFAULT},
        {"\t\n\u3000\u00a0", DEFAULT},  // ideographic and no-break spaces count as white space
        {"https://stt.example", "https://stt.example"},
        {"  https://stt.example/ \n", "https://stt.example/"},
        {"\u2003https://stt.example\u3000", "https://stt.example"},
        {"https://quillet-stt.hostpad.net", DEFAULT},
        {"wss://quillet-stt.hostpad.net:8443/path", DEFAULT},
        {"https://my-app.appfleet.cloud", DEFAULT},
        {" https://x.example/?via=a.appfleet.cloud ", DEFAULT},  // anywhere in the text
        {"https://appfleet.cloud", "https://appfleet.cloud"},    // that one needs its leading dot
        {"https://HOSTPAD.net", "https://HOSTPAD.net"},
        {"\xFF", "\xFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_server_url(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace quillet::settings
