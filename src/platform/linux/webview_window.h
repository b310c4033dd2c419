#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "platform/linux/bridge_protocol.h"
#include "platform/linux/gobject_owner.h"
#include "platform/shell.h"

namespace quillet::platform::linux_desktop {

// One toplevel GTK window holding one web view of an app page, and that page's end of the bridge.
// Main thread only.
class WebviewWindow {
  public:
    // What the window hands to the shell.
    class Host {
      public:
        // A well-formed request from the app's own page.
        virtual void on_page_request(WebviewWindow& window, PageRequest request) = 0;
        virtual void on_close_request(const std::string& label) = 0;
        virtual void on_external_link(std::string url) = 0;

      protected:
        ~Host() = default;
    };

    [[nodiscard]] static ErrorOr<std::unique_ptr<WebviewWindow>> create(Host& host,
                                                                        WebKitWebContext* context,
                                                                        const WindowSpec& desc);
    ~WebviewWindow();
    WebviewWindow(const WebviewWindow&) = delete;
    WebviewWindow& operator=(const WebviewWindow&) = delete;

    [[nodiscard]] const std::string& label() const { return m_label; }
    // Counts committed page loads, so answers meant for an earlier page are not delivered to a
    // later one that reuses the request ids.
    [[nodiscard]] std::uint64_t page_generation() const { return m_page_generation; }

    void show();
    void hide();
    void focus();
    void unminimize();
    [[nodiscard]] bool is_visible() const;
    [[nodiscard]] Point position() const;
    void move(Point position);
    void resize(Size size);
    [[nodiscard]] ErrorOr<Size> outer_size() const;
    [[nodiscard]] ErrorOr<MonitorInfo> monitor() const;
    [[nodiscard]] ErrorOr<void> begin_drag();

    // Hands one bridge message (JSON text) to the page.
    void deliver(const std::string& message);

    [[nodiscard]] GtkWindow* gtk_window() const { return m_window; }
    [[nodiscard]] WebKitWebView* web_view() const { return m_view; }

  private:
    WebviewWindow(Host& host, const WindowSpec& desc);

    [[nodiscard]] ErrorOr<void> build(WebKitWebContext* context, const WindowSpec& desc);
    void handle_page_message(const char* text);
    [[nodiscard]] bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void window_configured();
    [[nodiscard]] ErrorOr<void> begin_layer_drag();
    void follow_pointer(double x, double y);
    void end_layer_drag();

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_drag_event(GtkWidget*, GdkEvent* event, gpointer self);
    static void on_drag_unmap(GtkWidget*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer);

    Host& m_host;
    std::string m_label;
    bool m_resizable;
    bool m_focusable;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    OwnedObject<WebKitUserContentManager> m_content_manager;
    std::uint64_t m_page_generation = 0;
    // When the page was last reloaded after its web process died (monotonic µs).
    std::optional<gint64> m_crash_reloaded_at;
    std::uint32_t m_last_press_time = GDK_CURRENT_TIME;
    // Where that press was, in the window's own coordinates.
    std::optional<std::pair<double, double>> m_last_press_point;
    std::optional<Point> m_last_position;
    // Placed by the compositor's layer shell (Wayland), not as a toplevel.
    bool m_layer_surface = false;
    bool m_never_shown = false;  // a window that would take the focus where it must not
    std::optional<Point> m_layer_position;
    // A layer surface being dragged: its margins follow the pointer's movement from the press.
    struct LayerDrag {
        double press_x = 0;
        double press_y = 0;
        int start_right = 0;
        int start_top = 0;
        Rect monitor;
        Size size;
        gulong event_handler = 0;
        gulong unmap_handler = 0;
    };
    std::optional<LayerDrag> m_layer_drag;
    Size m_requested_size;
};

}  // namespace quillet::platform::linux_desktop
