/*
 * Checks parse_websocket_url, which splits a ws or wss address into scheme, host, port, host with
 * its port as written, and request target. One table holds addresses with their expected parts,
 * the other addresses that must be refused with one fixed error.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "net/websocket_url.h"

namespace quillet::net {
namespace {

TEST(WebSocketUrl, TakesAddressesApart) {
    struct Case {
        std::string_view url;
        WebSocketAddress expected;
    };
    // A missing port becomes 80 for ws and 443 for wss, but it is not added to the fourth field.
    // An IPv6 host loses its brackets in the host field and keeps them in the fourth. The target
    // always starts with a slash, so "?x=1" becomes "/?x=1".
    const Case cases[] = {
        {"ws://127.0.0.1:8080/stt?token=abc",
         {WebSocketScheme::Plain, "127.0.0.1", "8080", "127.0.0.1:8080", "/stt?token=abc"}},
        {"wss://api.example.test/stt?token=a.b-c_d",
         {WebSocketScheme::Secure, "api.example.test", "443", "api.example.test",
          "/stt?token=a.b-c_d"}},
        {"ws://example.test", {WebSocketScheme::Plain, "example.test", "80", "example.test", "/"}},
        {"ws://example.test?x=1",
         {WebSocketScheme::Plain, "example.test", "80", "example.test", "/?x=1"}},
        {"wss://[::1]:9443/base/stt?token=",
         {WebSocketScheme::Secure, "::1", "9443", "[::1]:9443", "/base/stt?token="}},
        {"wss://[::1]/stt", {WebSocketScheme::Secure, "::1", "443", "[::1]", "/stt"}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_websocket_url(c.url);
        ASSERT_TRUE(parsed.has_value()) << c.url << ": " << parsed.error().to_string();
        EXPECT_EQ(parsed.value(), c.expected) << c.url;
    }
}

TEST(WebSocketUrl, RefusesWhatCouldBreakTheRequestWithoutRepeatingTheToken) {
    // A port must be digits from 1 to 65535, so "0", "65536", "8o" and an empty one all fail. A
    // line break in the target would let the rest of the token pass as a header of its own.
    const std::string_view refused[] = {
        "https://example.test/stt",         // not rewritten to a WebSocket scheme
        "example.test/stt",                 //
        "ws:///stt?token=secret",           // no host
        "ws://:80/stt?token=secret",        //
        "ws://example.test:0/stt",          // port out of range
        "ws://example.test:65536/stt",      //
        "ws://example.test:8o/stt",         //
        "ws://example.test:/stt",           //
        "ws://user@example.test/stt",       // user information
        "ws://example.test/stt#secret",     // fragment
        "ws://example.test/stt?token=a b",  // a space would end the request target
        "ws://example.test/stt?token=a\r\nX-Injected: 1",
        "ws://example.test/stt?token=a\x7f",
        "ws://[::1/stt",
        "ws://[::1]x/stt",
    };
    for (const auto url : refused) {
        auto parsed = parse_websocket_url(url);
        ASSERT_TRUE(parsed.is_error()) << url;
        EXPECT_EQ(parsed.error().message(), "invalid WebSocket URL");
        // Bites on the rows that contain "secret": the error must not carry any of the address
        // into a log.
        EXPECT_EQ(parsed.error().to_string().find("secret"), std::string::npos);
    }
}

}  // namespace
}  // namespace quillet::net
