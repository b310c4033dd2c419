#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace quillet::platform {

// What a launch tells the running instance.
struct LaunchMessage {
    std::vector<std::string> args;  // without the program name
    std::string working_folder;
};

enum class InstanceRole { Primary, Secondary };

// One running instance per user. Main thread only.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;

    // Claims the instance. When another instance already runs, hands it `message` and
    // returns Secondary; the caller then exits.
    virtual ErrorOr<InstanceRole> claim(const LaunchMessage& message) = 0;
    // Receives the messages of later launches on the main thread (Primary only).
    virtual void set_handler(std::function<void(LaunchMessage)> handler) = 0;
};

}  // namespace quillet::platform
