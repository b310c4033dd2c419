#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillet::services::update {

inline constexpr std::chrono::seconds DEFAULT_FIRST_DELAY{60};
// From the end of one check to the start of the next.
inline constexpr std::chrono::seconds CHECK_INTERVAL{21600};
// The service's manifest, unless QUILLET_UPDATE_ENDPOINT says otherwise.
inline constexpr std::string_view DEFAULT_MANIFEST_ADDRESS = "https://download.quillet.app/latest.json";

// What the running build is, as the manifest names builds ("linux-x86_64").
struct UpdateTarget {
    std::string os = "linux";
    std::string arch;
    // How this build is packaged: an install folder replaced from a .tar.gz.
    std::string bundle_type = "tar.gz";

    [[nodiscard]] std::string key() const { return os + "-" + arch; }
};

[[nodiscard]] UpdateTarget running_target();

// An unsigned decimal number of seconds with an optional "+"; anything else gives 60 s.
[[nodiscard]] std::chrono::seconds parse_first_delay(std::optional<std::string_view> value);
[[nodiscard]] std::chrono::seconds first_delay_from_environment();

// QUILLET_UPDATE_ENDPOINT when it is set and valid UTF-8 (even empty), else the service's.
[[nodiscard]] std::string manifest_address_from_environment();

// Fills "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}".
[[nodiscard]] std::string fill_placeholders(std::string_view address, std::string_view current_version,
                                            const UpdateTarget& target);

// The minisign public key: QUILLET_UPDATE_PUBKEY when set, else the build's.
[[nodiscard]] std::string public_key_from_environment();

// An updater ready to check: the manifest's address, filled and parsed, and its rules.
struct UpdaterSettings {
    std::string manifest_url;
    std::string public_key;  // Base64 text of a minisign public-key file
    UpdateTarget target;
    std::string current_version;
    bool allow_insecure_transport = false;
};

// Parses and checks the manifest address: "업데이트 엔드포인트 URL 오류: …" for an address that
// does not parse, "업데이트 엔드포인트 설정 오류: …" for one the transport rule refuses.
[[nodiscard]] ErrorOr<UpdaterSettings> prepare_updater(std::string_view manifest_address, std::string public_key,
                                                       UpdateTarget target, std::string current_version,
                                                       bool allow_insecure_transport = false);
// The same from the environment and the build.
[[nodiscard]] ErrorOr<UpdaterSettings> prepare_updater_from_environment();

// Accepts https, and http only when insecure transport is allowed. The error text is the reason.
[[nodiscard]] ErrorOr<void> check_transport(std::string_view url, bool allow_insecure_transport);

}  // namespace quillet::services::update
