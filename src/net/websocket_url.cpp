/*
 * Splits a WebSocket address into scheme, host, port, Host header and request target, copying the
 * text without decoding it. The scheme is matched first, then the whole input is screened, then
 * the remainder is cut into authority and target. The authority is split into host and port last,
 * and any refusal returns an error instead of a partly filled address.
 */
#include "net/websocket_url.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace quillet::net {

namespace {

bool is_forbidden_byte(char c) {
    // Plain char may be signed, and then bytes from 0x80 up would be negative and pass the <= 0x20
    // test; the cast lets UTF-8 bytes through.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}

bool is_valid_port(std::string_view text) {
    // Leading zeros count towards the five characters: "00080" passes, "000080" does not.
    if (text.empty() || text.size() > 5)
        return false;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text, as in "80a", where from_chars stops early yet reports
    // success.
    return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

}  // namespace

ErrorOr<WebSocketAddress> parse_websocket_url(std::string_view url) {
    WebSocketAddress address;
    std::string_view rest;
    if (url.starts_with("ws://")) {
        address.scheme = WebSocketScheme::Plain;
        rest = url.substr(5);
    } else if (url.starts_with("wss://")) {
        address.scheme = WebSocketScheme::Secure;
        rest = url.substr(6);
    } else {
        return Error("invalid WebSocket URL", "the scheme is neither ws nor wss");
    }
    if (std::any_of(url.begin(), url.end(), is_forbidden_byte))
        return Error("invalid WebSocket URL", "it contains a space or a control character");
    if (url.find('#') != std::string_view::npos)
        return Error("invalid WebSocket URL", "it contains a fragment");

    const std::size_t authority_end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authority_end);
    if (authority_end == std::string_view::npos)
        address.target = "/";
    else if (rest[authority_end] == '?')
        address.target = "/" + std::string(rest.substr(authority_end));
    else
        address.target = std::string(rest.substr(authority_end));
    if (authority.find('@') != std::string_view::npos)
        return Error("invalid WebSocket URL", "user information is not supported");

    std::string_view host;
    std::string_view port;
    // Tells "h:" from "h": the first has an empty port and is refused, the second gets the
    // default.
    bool has_port = false;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return Error("invalid WebSocket URL", "unterminated IPv6 address");
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return Error("invalid WebSocket URL", "unexpected text after the IPv6 address");
            port = after.substr(1);
            has_port = true;
        }
    } else {
        // An IPv6 address without brackets fails here: "2001:db8::1" splits into host "2001" and
        // port "db8::1", which is_valid_port refuses.
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            has_port = true;
        }
    }
    if (host.empty())
        return Error("invalid WebSocket URL", "the host is empty");
    if (has_port && !is_valid_port(port))
        return Error("invalid WebSocket URL", "the port is not a number from 1 to 65535");

    address.host = std::string(host);
    address.port =
        has_port ? std::string(port) : (address.scheme == WebSocketScheme::Secure ? "443" : "80");
    // Taken from the authority, not rebuilt from host and port, so "[::1]:8080" keeps its brackets
    // here while host is "::1".
    address.host_header = std::string(authority);
    return address;
}

}  // namespace quillet::net
