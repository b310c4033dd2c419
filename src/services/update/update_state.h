#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/json.h"
#include "platform/shell.h"

namespace quillet::services::update {

// The last published update state, shared by the check task, the install and the pages.
class UpdateStateSlot {
  public:
    [[nodiscard]] std::optional<json::OrderedJson> current() const { return m_state.get(); }
    // Stores the state, then tells every window (outside the lock).
    void publish(json::OrderedJson state, platform::Shell& shell);

    // Claims the right to install; false while another install runs.
    [[nodiscard]] bool try_begin_install() { return !m_installing.exchange(true); }
    void end_install() { m_installing.store(false); }

  private:
    Guarded<std::optional<json::OrderedJson>> m_state;
    std::atomic<bool> m_installing{false};
};

// Who installs a newer version: the program itself, or the system's package manager (then the
// "available" state says so with "package_managed": true, and the pages offer no install).
enum class InstalledBy { Itself, PackageManager };

[[nodiscard]] json::OrderedJson available_state(const std::string& version,
                                                const std::vector<std::string>& notes, bool urgent,
                                                InstalledBy installed_by = InstalledBy::Itself);
[[nodiscard]] json::OrderedJson downloading_state(int percent);
[[nodiscard]] json::OrderedJson ready_state();
[[nodiscard]] json::OrderedJson restarting_state();

}  // namespace quillet::services::update
