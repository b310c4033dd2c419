#pragma once

#include "settings/config.h"
#include "settings/config_error.h"

// The settings file. There is no cache: every consumer reads the file when it needs the
// settings, and every change is written back at once.
namespace quillet::settings {

// The record from the file that resolve_config_path() names, or the default record when
// it is missing, unreadable or invalid. Never fails, never logs, never touches the file.
[[nodiscard]] Config load_config_or_default();

// The same file, but the reason is reported: NotFound (with the path), Io, Parse, or
// MissingCredentials when the token is blank.
[[nodiscard]] ConfigErrorOr<Config> load_config_strict();

// Replaces the primary file with the record (owner-only, atomically). Parse when the
// record cannot be encoded, Io when the file system refuses.
[[nodiscard]] ConfigErrorOr<void> write_config(const Config& config);

// Signs out on disk: writes the primary file with an empty token, then empties the token
// of every legacy file that still holds one (best effort, in place, other keys as they
// were). Fails only when the primary file cannot be written; the legacy files are then
// left alone.
[[nodiscard]] ConfigErrorOr<void> clear_stored_token();

}  // namespace quillet::settings
