#pragma once

#include <memory>
#include <vector>

#include "core/error.h"
#include "platform/linux/input_method/commit_route.h"
#include "platform/linux/input_method/hangul_mode.h"

namespace quillet::platform::linux_desktop::input_method {

class IbusBus;

// ibus-hangul, the user's engine, put in its English mode for a job that goes through keys (it
// would read Latin letters as Hangul jamo), and in the user's mode again after it.
class IbusDirectMode final : public DirectMode {
  public:
    // Null when the selected engine is not ibus-hangul or its mode cannot be read: the keys go
    // as before.
    [[nodiscard]] static std::unique_ptr<DirectMode> enter();

    ~IbusDirectMode() override;
    IbusDirectMode(const IbusDirectMode&) = delete;
    IbusDirectMode& operator=(const IbusDirectMode&) = delete;

    void settle() override;
    [[nodiscard]] ErrorOr<void> leave() override;

  private:
    explicit IbusDirectMode(std::unique_ptr<IbusBus> bus);

    std::unique_ptr<IbusBus> m_bus;
    HangulModeReport m_report;
    std::vector<unsigned> m_subscriptions;
    bool m_was_hangul = false;
};

}  // namespace quillet::platform::linux_desktop::input_method
