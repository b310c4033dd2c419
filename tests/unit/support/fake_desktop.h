#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opener.h"
#include "platform/permissions.h"
#include "platform/tray.h"

namespace quillet::testing {

// Desktop pieces the code under test holds but a test does not look at.
class NoTray final : public platform::Tray {
public:
    ErrorOr<void> create(const platform::TraySpec&, std::function<void(const std::string&)>) override { return {}; }
    ErrorOr<void> set_image(std::string_view, platform::TrayImageKind) override { return {}; }
    void set_host_handler(std::function<void(bool)>) override {}
};

// Records the addresses it is asked to open; fails on request.
class RecordingOpener final : public platform::Opener {
public:
    ErrorOr<void> open_url(std::string_view url) override {
        opened.emplace_back(url);
        if (fail)
            return Error("g_app_info_launch_default_for_uri", "no handler");
        return {};
    }
    std::vector<std::string> opened;
    bool fail = false;
};

class GrantedPermissions final : public platform::Permissions {
public:
    bool check(platform::PermissionKind) override { return true; }
    bool request(platform::PermissionKind) override { return true; }
};

}  // namespace quillet::testing
