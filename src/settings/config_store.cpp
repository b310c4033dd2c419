/*
 * Loads and saves the settings record by chaining path choice, whole-file read, strict decoding
 * and address normalisation. Loading takes the first candidate that exists, while write_config
 * targets the primary path, so settings read from a legacy file move to the primary one on the
 * next save and are read from there afterwards.
 */
#include "settings/config_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/text.h"
#include "settings/config_codec.h"
#include "settings/config_paths.h"
#include "settings/private_file.h"
#include "settings/server_url.h"

namespace quillet::settings {

namespace {

bool has_metadata(const std::filesystem::path& path) {
    struct stat metadata {};
    return ::stat(path.c_str(), &metadata) == 0;
}

// Reads and decodes one file without normalising anything.
ConfigErrorOr<Config> read_config_file(const std::filesystem::path& path) {
    // Checked first so that a missing file gets its own kind; one that disappears before the read
    // below is reported as Io instead.
    if (!has_metadata(path))
        return ConfigError::not_found(path.string());
    auto text = private_file::read_all(path);
    if (text.is_error())
        return ConfigError::io(text.error().to_string());
    auto config = parse_config_text(text.value());
    if (config.is_error())
        return ConfigError::parse(config.error().to_string());
    return config.release_value();
}

ConfigErrorOr<void> write_config_to(const std::filesystem::path& path, const Config& config) {
    auto text = encode_config(config);
    if (text.is_error())
        return ConfigError::parse(text.error().to_string());
    if (auto written = private_file::replace(path, text.value()); written.is_error())
        return ConfigError::io(written.error().to_string());
    return {};
}

}  // namespace

Config load_config_or_default() {
    auto config = read_config_file(resolve_config_path());
    if (config.is_error())
        return default_config();
    config->server_url = normalize_server_url(config->server_url);
    return config.release_value();
}

ConfigErrorOr<Config> load_config_strict() {
    auto config = read_config_file(resolve_config_path());
    if (config.is_error())
        return config;
    config->server_url = normalize_server_url(config->server_url);
    // Trimming serves the test only: a token of spaces counts as missing, while one with spaces
    // around it is returned as stored.
    if (text::trim(config->auth_token).empty())
        return ConfigError::missing_credentials();
    return config;
}

ConfigErrorOr<void> write_config(const Config& config) {
    return write_config_to(primary_config_path(), config);
}

ConfigErrorOr<void> clear_stored_token() {
    // The tolerant loader lets sign-out go ahead even when the file is missing or broken; the
    // record written is then the default one.
    Config config = load_config_or_default();
    config.auth_token.clear();
    if (auto written = write_config(config); written.is_error())
        return written;

    // A later fallback to a legacy file must not bring back a token the user signed out of.
    const auto candidates = config_candidates();
    for (const auto& legacy : candidates) {
        if (legacy == candidates[0])
            continue;
        // Read without normalising, so that the legacy file gets its own server address back
        // unchanged.
        auto legacy_config = read_config_file(legacy);
        if (legacy_config.is_error() || legacy_config->auth_token.empty())
            continue;
        legacy_config->auth_token.clear();
        (void)write_config_to(legacy, legacy_config.value());
    }
    return {};
}

}  // namespace quillet::settings
