/*
 * Builds an application context out of fakes so a test can drive it without a desktop. The fakes
 * are plain members handed to the context's constructor, and a test reads what they recorded after
 * acting on the context. SetUp runs once all of them exist, then points HOME at a temporary folder
 * and clears the two XDG variables.
 */
#pragma once

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/window_release.h"
#include "core/runtime.h"
#include "logging/log.h"
#include "support/fake_desktop.h"
#include "support/fake_shell.h"
#include "support/recording_keyboard.h"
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

    // Declared before the environment guard and so destroyed after it: HOME is restored before the
    // folder goes.
    TempFolder m_home;
    ScopedEnv m_env;
    FakeShell m_shell;
    NoTray m_tray;
    RecordingOpener m_opener;
    GrantedPermissions m_permissions;
    Runtime m_runtime{log_line};
    NoShortcuts m_shortcuts;
    NoWorkspace m_workspace;
    NoSelectedText m_selected_text;
    SilentAudioInput m_audio_input;
    RecordingKeyboard m_keyboard;
    // Watches no window, so it never releases one.
    app::WindowReleaser m_releaser{m_shell,
                                   [](std::chrono::milliseconds, std::function<void()>) {}};
    app::AppContext m_context{m_shell,       m_tray,      m_opener,    m_permissions,
                              m_runtime,     m_shortcuts, m_workspace, m_selected_text,
                              m_audio_input, m_keyboard,  m_releaser};
};

}  // namespace quillet::testing
