#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillet::services::update {

// Counts a download's bytes and says when the whole percentage changes; 0 counts as
// already published, since a download starts by announcing it.
class DownloadProgress {
  public:
    // The percentage to publish after this chunk, or nothing when it did not change or the
    // total is unknown (absent or zero).
    [[nodiscard]] std::optional<int> add(std::size_t length, std::optional<std::uint64_t> total);
    [[nodiscard]] std::uint64_t received() const { return m_received; }

  private:
    std::uint64_t m_received = 0;
    int m_published = 0;
};

}  // namespace quillet::services::update
