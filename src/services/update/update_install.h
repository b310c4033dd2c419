#pragma once

#include <functional>

#include "core/error.h"
#include "core/json.h"
#include "platform/updater.h"
#include "services/update/update_client.h"
#include "services/update/update_config.h"

namespace quillet::services::update {

using PublishState = std::function<void(json::OrderedJson state)>;

// Installs the newer release, if there is one: checks again, downloads into a private
// temporary folder with progress, verifies the signature with the configured key, and
// hands the package to `updater`. Publishes "downloading" and then "ready". Nothing is
// published when there is nothing newer; nothing of the install changes on failure, and
// the temporary folder is always removed. Blocks: run it on the blocking pool.
[[nodiscard]] ErrorOr<void> install_update(const UpdaterSettings& settings, platform::Updater& updater,
                                           const PublishState& publish, const DownloadLimits& limits = {});

}  // namespace quillet::services::update
