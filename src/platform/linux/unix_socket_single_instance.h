#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/single_instance.h"

namespace quillet::platform::linux_desktop {

// One instance per user: the first launch holds a lock file and listens on a Unix
// socket in the private runtime folder; later launches connect and hand over their
// arguments. Only peers running as the same user are heard.
class UnixSocketSingleInstance final : public SingleInstance {
public:
    UnixSocketSingleInstance();
    ~UnixSocketSingleInstance() override;
    UnixSocketSingleInstance(const UnixSocketSingleInstance&) = delete;
    UnixSocketSingleInstance& operator=(const UnixSocketSingleInstance&) = delete;

    ErrorOr<InstanceRole> claim(const LaunchMessage& message) override;
    void set_handler(std::function<void(LaunchMessage)> handler) override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quillet::platform::linux_desktop
