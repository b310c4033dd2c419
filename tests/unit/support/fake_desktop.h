/*
 * Stands in for platform services with classes that answer at once with fixed results. Callbacks
 * passed to them are dropped, so no tray, shortcut or audio event reaches the code under test. The
 * opener and the audio input also keep plain public fields, which a test reads or sets directly.
 */
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <memory>
#include <optional>

#include "platform/audio_input.h"
#include "platform/opener.h"
#include "platform/permissions.h"
#include "platform/selected_text.h"
#include "platform/shortcut_facility.h"
#include "platform/tray.h"
#include "platform/workspace.h"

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
        // Stored before the failure check, so an address whose opening fails is in the list too.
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

// Accepts every accelerator and never reports a press.
class NoShortcuts final : public platform::ShortcutFacility {
public:
    ErrorOr<void> register_shortcut(std::string_view, platform::ShortcutHandler) override { return {}; }
    ErrorOr<void> unregister_all() override { return {}; }
};

// A desktop with no application in front.
class NoWorkspace final : public platform::Workspace {
public:
    std::optional<platform::FrontmostApplication> frontmost_application() override { return std::nullopt; }
    std::optional<std::string> icon_png(const platform::FrontmostApplication&) override { return std::nullopt; }
};

// Nothing is ever selected.
class NoSelectedText final : public platform::SelectedText {
public:
    std::optional<std::string> selected_text() override { return std::nullopt; }
};

// A microphone that opens and stays silent; counts the streams it hands out.
class SilentAudioInput final : public platform::AudioInput {
public:
    class Stream final : public platform::InputStream {
    public:
        // Counts itself in here and out in the destructor, through a counter owned by the
        // SilentAudioInput: two streams built and one destroyed leave 1. The input must therefore
        // outlive its streams.
        explicit Stream(int& open_streams) : m_open(open_streams) { ++m_open; }
        ~Stream() override { --m_open; }
        ErrorOr<void> play() override { return {}; }

    private:
        int& m_open;
    };
    ErrorOr<platform::InputDevice> default_input_device() override {
        ++asked;
        return platform::InputDevice{"silent"};
    }
    ErrorOr<platform::InputConfig> default_input_config(const platform::InputDevice&) override {
        return platform::InputConfig{16000, 1, platform::SampleFormat::Int16, "s16"};
    }
    ErrorOr<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::InputDevice&,
                                                                      const platform::InputConfig&,
                                                                      platform::InputDataCallback,
                                                                      platform::InputErrorCallback) override {
        // Both callbacks are discarded, so the stream delivers neither samples nor errors, even
        // after play(). The caller owns the stream, and destroying it lowers the count.
        return std::unique_ptr<platform::InputStream>(std::make_unique<Stream>(open_streams));
    }
    // Calls to default_input_device() only; asking for the config or building a stream leaves it
    // unchanged.
    int asked = 0;
    // Streams alive at this moment, not the total ever built.
    int open_streams = 0;
};

}  // namespace quillet::testing
