#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/embedded_files.h"
#include "platform/shell.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace quillet::platform::linux_desktop {

class ShellCore;

// The desktop shell on GTK 3 and WebKitGTK. Pages are served from `files` (their "ui/..." entries)
// under the quillet:// scheme; all windows share one web context whose data (local storage)
// lives under $XDG_DATA_HOME/quillet. Build it on the thread that called gtk_init: that thread
// is the main thread from then on. The files must outlive the shell.
class GtkShell final : public Shell {
public:
    GtkShell(std::span<const EmbeddedFile> files,
             std::function<void(std::string url)> open_external_link);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    int run_main_loop() override;
    ErrorOr<void> quit(int exit_code) override;
    ErrorOr<void> run_on_main(std::function<void()> task) override;

    void set_command_handler(CommandHandler handler) override;
    void set_close_request_handler(std::function<void(const std::string& label)> handler) override;

    ErrorOr<void> create_window(const WindowSpec& desc) override;
    // The last release also drops the web context, so the web and network processes end.
    ErrorOr<void> release_window(std::string_view label) override;
    [[nodiscard]] bool has_window(std::string_view label) const override;
    ErrorOr<void> show_window(std::string_view label) override;
    ErrorOr<void> hide_window(std::string_view label) override;
    ErrorOr<void> focus_window(std::string_view label) override;
    ErrorOr<void> unminimize_window(std::string_view label) override;
    [[nodiscard]] ErrorOr<bool> is_window_visible(std::string_view label) const override;
    [[nodiscard]] ErrorOr<Point> window_position(std::string_view label) const override;
    ErrorOr<void> set_window_position(std::string_view label, Point position) override;
    ErrorOr<void> set_window_size(std::string_view label, Size size) override;
    [[nodiscard]] ErrorOr<Size> window_outer_size(std::string_view label) const override;
    [[nodiscard]] ErrorOr<MonitorInfo> window_monitor(std::string_view label) const override;
    ErrorOr<void> begin_drag(std::string_view label) override;
    void activate_application() override;

    ErrorOr<void> emit(std::string_view event, const json::OrderedJson& payload) override;

    // The GTK window and web view behind a label (nullptr when there is none), for tests and
    // diagnostics. Main thread.
    [[nodiscard]] GtkWindow* gtk_window(std::string_view label) const;
    [[nodiscard]] WebKitWebView* web_view(std::string_view label) const;

private:
    std::shared_ptr<ShellCore> m_core;
};

// Builds the GTK shell. gtk_init must already have run on the calling thread (this never calls it).
// `open_external_link` receives, on the main thread, the links the user clicks to open outside the
// app (a primary-button click on a target="_blank" link, or a click with Control or Shift and
// neither Super nor Alt, on an http, https, mailto or tel address).
[[nodiscard]] std::unique_ptr<Shell> create_gtk_shell(
    std::span<const EmbeddedFile> files, std::function<void(std::string url)> open_external_link);

}  // namespace quillet::platform::linux_desktop
