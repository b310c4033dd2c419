#pragma once

#include <optional>
#include <utility>

#include "core/guarded.h"
#include "core/json.h"

namespace quillet::services {

// The last notices document fetched successfully, or nothing before the first success.
// Each success replaces it; nothing clears it.
class NoticeBoard {
  public:
    [[nodiscard]] std::optional<json::OrderedJson> latest() const { return m_latest.get(); }
    void replace(json::OrderedJson notices) { m_latest.set(std::move(notices)); }

  private:
    Guarded<std::optional<json::OrderedJson>> m_latest;
};

}  // namespace quillet::services
