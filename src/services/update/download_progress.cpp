/*
 * Adds up chunk lengths across calls and turns the sum into a percentage, returned only when it
 * differs from the last one returned.
 */
#include "services/update/download_progress.h"

#include <algorithm>

namespace quillet::services::update {

std::optional<int> DownloadProgress::add(std::size_t length, std::optional<std::uint64_t> total) {
    m_received += length;
    if (!total || *total == 0)
        return std::nullopt;
    // Divided first where the product could overflow: a server may announce anything.
    const std::uint64_t percent = m_received <= UINT64_MAX / 100 ? m_received * 100 / *total
                                                                 : m_received / (*total / 100 + 1);
    // With a total of 200, the first byte gives 0 and publishes nothing; the second gives 1. Bytes
    // beyond the total stay at 100.
    const int capped = static_cast<int>(std::min<std::uint64_t>(percent, 100));
    if (capped == m_published)
        return std::nullopt;
    m_published = capped;
    return capped;
}

}  // namespace quillet::services::update
