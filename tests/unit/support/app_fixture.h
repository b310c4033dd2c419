#pragma once

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "core/runtime.h"
#include "support/fake_desktop.h"
#include "support/fake_shell.h"
#include "support/scoped_env.h"

namespace quillet::testing {

// The application's context over fake desktop pieces, with settings and logs in a
// private home.
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.set("HOME", m_home.path().string());
        m_env.unset("XDG_CONFIG_HOME");
        m_env.unset("XDG_STATE_HOME");
    }

    TempFolder m_home;
    ScopedEnv m_env;
    FakeShell m_shell;
    NoTray m_tray;
    RecordingOpener m_opener;
    GrantedPermissions m_permissions;
    Runtime m_runtime;
    app::AppContext m_context{m_shell, m_tray, m_opener, m_permissions, m_runtime};
};

}  // namespace quillet::testing
