/*
 * Turns environment variables and build constants into the settings an update check runs with.
 * Each value has its own reader with a fallback, and prepare_updater joins them: it fills the
 * placeholders first and parses the result with libcurl afterwards, so the address that is checked
 * is the very one that is stored. The transport rule comes after the parse, which lets the two
 * failures carry different messages. Nothing is cached, so a reader called again sees the
 * environment as it is then.
 */
#include "services/update/update_config.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <curl/curl.h>

#include "core/app_identity.h"
#include "core/text.h"

#ifndef QUILLET_UPDATE_PUBLIC_KEY
#define QUILLET_UPDATE_PUBLIC_KEY ""
#endif

namespace quillet::services::update {

namespace {

// Text that comes through the replacement unchanged had nothing invalid in it.
bool is_valid_utf8(std::string_view text) { return text::replace_invalid_utf8(text) == text; }

// The search resumes behind the inserted text, so a value that contains `from` is not expanded
// again and the loop ends. `from` must not be empty: an empty pattern matches at every position
// and the loop would not stop.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};

// The scheme of an absolute address, lower-cased; the error says why it does not parse.
ErrorOr<std::string> parse_scheme(const std::string& address) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url)
        return Error("out of memory");
    // Only absolute addresses with a host: no guessing of a scheme, no default one.
    const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (parsed != CURLUE_OK)
        return Error(std::string(curl_url_strerror(parsed)) + ": \"" + address + "\"");
    char* scheme_text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme_text, 0) != CURLUE_OK)
        return Error("no scheme: \"" + address + "\"");
    // Owned from here on, so the "no host" return below frees it too.
    std::unique_ptr<char, CurlTextFree> scheme(scheme_text);
    char* host_text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host_text, 0) != CURLUE_OK)
        return Error("no host: \"" + address + "\"");
    curl_free(host_text);
    return text::ascii_lower(scheme.get());
}

}  // namespace

UpdateTarget running_target() {
    UpdateTarget target;
    utsname machine{};
    // A failed call or an empty name falls back to x86_64, so key() does not end up as a bare
    // "linux-".
    target.arch = ::uname(&machine) == 0 && machine.machine[0] ? machine.machine : "x86_64";
    return target;
}

// "90" and "+90" give 90 s and "0" gives no delay, while "-5", "1.5", " 5" and "++5" stop at a
// character that is not a digit and give the default.
std::chrono::seconds parse_first_delay(std::optional<std::string_view> value) {
    if (!value)
        return DEFAULT_FIRST_DELAY;
    std::string_view digits = *value;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // Without this test "" and "+" would skip the loop and come out as 0, a check at once.
    if (digits.empty())
        return DEFAULT_FIRST_DELAY;
    // Beyond a century the task would never run anyway; a huge value must not wrap to "now".
    constexpr std::uint64_t LONGEST = 3'155'760'000ULL;
    std::uint64_t seconds = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return DEFAULT_FIRST_DELAY;
        // Capping at each digit keeps the product small: at most LONGEST * 10 + 9, far below the
        // 64-bit limit. "99999999999" ends at LONGEST. The loop still runs on, so a stray letter
        // after a huge number gives the default.
        seconds = std::min(LONGEST, seconds * 10 + static_cast<std::uint64_t>(c - '0'));
    }
    return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

std::chrono::seconds first_delay_from_environment() {
    const char* value = std::getenv("QUILLET_UPDATE_FIRST_DELAY_SECS");
    return parse_first_delay(value ? std::optional<std::string_view>(value) : std::nullopt);
}

std::string manifest_address_from_environment() {
    // An empty value passes, so it reaches the parser in prepare_updater and is reported there
    // instead of being silently replaced by the default.
    if (const char* value = std::getenv("QUILLET_UPDATE_ENDPOINT"); value && is_valid_utf8(value))
        return value;
    return std::string(DEFAULT_MANIFEST_ADDRESS);
}

// For a target of linux and x86_64, "{{target}}-{{arch}}" becomes "linux-x86_64". Values go in as
// they are, without percent-encoding, and a placeholder inside an early value is still filled by a
// later pass.
std::string fill_placeholders(std::string_view address, std::string_view current_version, const UpdateTarget& target) {
    std::string filled(address);
    replace_all(filled, "{{current_version}}", current_version);
    replace_all(filled, "{{target}}", target.os);
    replace_all(filled, "{{arch}}", target.arch);
    replace_all(filled, "{{bundle_type}}", target.bundle_type);
    return filled;
}

std::string public_key_from_environment() {
    if (const char* value = std::getenv("QUILLET_UPDATE_PUBKEY"); value && *value)
        return std::string(text::trim(value));
    return QUILLET_UPDATE_PUBLIC_KEY;
}

ErrorOr<void> check_transport(std::string_view url, bool allow_insecure_transport) {
    auto scheme = parse_scheme(std::string(url));
    if (scheme.is_error())
        return scheme.release_error();
    if (scheme.value() == "https" || (allow_insecure_transport && scheme.value() == "http"))
        return {};
    return Error("HTTPS 주소만 쓸 수 있어요 (" + scheme.value() + "://)");
}

ErrorOr<UpdaterSettings> prepare_updater(std::string_view manifest_address, std::string public_key,
                                         UpdateTarget target, std::string current_version,
                                         bool allow_insecure_transport) {
    const std::string url = fill_placeholders(manifest_address, current_version, target);
    // The scheme itself is not used here. Without this parse, check_transport would meet the bad
    // address first and it would be reported with the wrong prefix.
    if (auto scheme = parse_scheme(url); scheme.is_error())
        return Error("업데이트 엔드포인트 URL 오류: " + scheme.error().to_string());
    if (auto allowed = check_transport(url, allow_insecure_transport); allowed.is_error())
        return Error("업데이트 엔드포인트 설정 오류: " + allowed.error().to_string());
    // The moves must stay behind fill_placeholders, which reads the target and the version.
    return UpdaterSettings{url, std::move(public_key), std::move(target), std::move(current_version),
                           allow_insecure_transport};
}

ErrorOr<UpdaterSettings> prepare_updater_from_environment() {
    // The transport flag keeps its default of false, so an http address from the environment is
    // refused.
    return prepare_updater(manifest_address_from_environment(), public_key_from_environment(), running_target(),
                           std::string(identity::VERSION));
}

}  // namespace quillet::services::update
