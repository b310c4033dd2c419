#include "platform/linux/webview_window.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/linux/app_scheme.h"
#include "platform/linux/bridge_script.h"
#include "platform/linux/navigation_rules.h"

namespace quillet::platform::linux_desktop {

namespace {

// A page whose process dies again within this time after a reload is left blank.
constexpr gint64 RELOAD_AFTER_CRASH_GAP_US = 10'000'000;

std::string in_quotes(std::string_view label) {
    return "\"" + std::string(label) + "\"";
}

void finish_delivery(GObject* view, GAsyncResult* result, gpointer) {
    // A page without the bridge (or one being replaced) cannot take the message; nothing to do.
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    OwnedError error_owner(error);
    if (value)
        g_object_unref(value);
}

KeyModifiers key_modifiers(guint mask) {
    return KeyModifiers{
        .control = (mask & GDK_CONTROL_MASK) != 0,
        .shift = (mask & GDK_SHIFT_MASK) != 0,
        .super = (mask & (GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK | GDK_MOD4_MASK)) != 0,
        .alt = (mask & GDK_MOD1_MASK) != 0,
    };
}

// An event's place in its toplevel's own coordinates, whichever child window it came to.
std::pair<double, double> in_toplevel(GdkWindow* from, double x, double y) {
    while (from && gdk_window_get_window_type(from) == GDK_WINDOW_CHILD) {
        gdk_window_coords_to_parent(from, x, y, &x, &y);
        from = gdk_window_get_parent(from);
    }
    return {x, y};
}

// A margin moved by `by`, kept so the surface stays on its monitor.
int moved_margin(int start, int by, int monitor_length, int window_length) {
    return std::clamp(start + by, 0, std::max(monitor_length - window_length, 0));
}

}  // namespace

WebviewWindow::WebviewWindow(Host& host, const WindowSpec& desc)
    : m_host(host), m_label(desc.label), m_resizable(desc.resizable), m_focusable(desc.focusable) {}

ErrorOr<std::unique_ptr<WebviewWindow>> WebviewWindow::create(Host& host, WebKitWebContext* context,
                                                              const WindowSpec& desc) {
    std::unique_ptr<WebviewWindow> window(new WebviewWindow(host, desc));
    TRY(window->build(context, desc));
    return window;
}

ErrorOr<void> WebviewWindow::build(WebKitWebContext* context, const WindowSpec& desc) {
    if (!gdk_display_get_default())
        return Error("cannot create window " + in_quotes(desc.label) + ": no display");

    m_content_manager.reset(webkit_user_content_manager_new());
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content_manager.get(), script);
    webkit_user_script_unref(script);
    std::string signal = "script-message-received::" + std::string(BRIDGE_CHANNEL);
    g_signal_connect(m_content_manager.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(
            m_content_manager.get(), std::string(BRIDGE_CHANNEL).c_str()))
        return Error("webkit_user_content_manager_register_script_message_handler failed");

    // Each view gets its own content manager so a message names the view, and so the page, it
    // came from.
    m_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                     "user-content-manager", m_content_manager.get(), nullptr));
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

    gtk_window_set_title(m_window, desc.title.c_str());
    gtk_window_set_decorated(m_window, desc.decorated ? TRUE : FALSE);
    gtk_window_set_keep_above(m_window, desc.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(m_window, desc.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_skip_pager_hint(m_window, desc.skip_taskbar ? TRUE : FALSE);
    // X11 draws no client-side shadow for these windows, so `shadow` needs nothing here.
    if (!desc.focusable) {
        gtk_window_set_accept_focus(m_window, FALSE);
        gtk_window_set_focus_on_map(m_window, FALSE);
        gtk_widget_set_can_focus(GTK_WIDGET(m_view), FALSE);
    }
    // A Wayland compositor neither places toplevels where asked nor keeps them above others; a
    // window that stays on top without ever taking the focus becomes a layer surface there,
    // whose place is given as margins from the output's top-right corner.
    if (!desc.focusable && desc.always_on_top && gtk_layer_is_supported()) {
        gtk_layer_init_for_window(m_window);
        gtk_layer_set_namespace(m_window, desc.label.c_str());
        gtk_layer_set_layer(m_window, GTK_LAYER_SHELL_LAYER_TOP);
        gtk_layer_set_keyboard_mode(m_window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        gtk_layer_set_anchor(m_window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
        gtk_layer_set_anchor(m_window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
        m_layer_surface = true;
    } else if (!desc.focusable && desc.always_on_top &&
               GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(m_window)))) {
        // Without layer shell (GNOME's compositor) a Wayland toplevel gets the focus as it maps,
        // and typing would go into it instead of the user's application.
        m_never_shown = true;
    }
    if (desc.size.width > 0 && desc.size.height > 0)
        resize(desc.size);
    if (desc.position)
        move(*desc.position);

    if (desc.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(m_window));
        // The clear parts show what is behind only while a compositor runs; without one they are
        // black, as for any X11 window.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(GTK_WIDGET(m_window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
        g_signal_connect(m_window, "draw", G_CALLBACK(on_draw_clear), nullptr);
        GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
        webkit_web_view_set_background_color(m_view, &clear);
    }

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);

    gtk_widget_show(GTK_WIDGET(m_view));
    webkit_web_view_load_uri(m_view, app_page_address(desc.page).c_str());
    if (desc.visible) {
        show();
        if (desc.focusable)
            focus();
    }
    return {};
}

WebviewWindow::~WebviewWindow() {
    end_layer_drag();
    if (m_content_manager)
        g_signal_handlers_disconnect_by_data(m_content_manager.get(), this);
    if (m_view)
        g_signal_handlers_disconnect_by_data(m_view, this);
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(GTK_WIDGET(m_window));
    }
}

void WebviewWindow::show() {
    if (m_never_shown)
        return;
    gtk_widget_show(GTK_WIDGET(m_window));
}

void WebviewWindow::hide() {
    end_layer_drag();
    gtk_widget_hide(GTK_WIDGET(m_window));
}

void WebviewWindow::focus() {
    if (!m_focusable) {
        // Presenting would ask the window manager to activate it; raising keeps the focus where it
        // is.
        show();
        if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window)))
            gdk_window_raise(gdk_window);
        return;
    }
    gtk_window_present(m_window);
}

void WebviewWindow::unminimize() {
    gtk_window_deiconify(m_window);
}

bool WebviewWindow::is_visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(m_window));
}

Point WebviewWindow::position() const {
    if (m_layer_surface)
        return m_layer_position.value_or(Point{});
    Point point;
    gtk_window_get_position(m_window, &point.x, &point.y);
    return point;
}

void WebviewWindow::move(Point position) {
    if (!m_layer_surface) {
        gtk_window_move(m_window, position.x, position.y);
        return;
    }
    // The same place as a toplevel at `position` would have: its distance to the monitor's
    // right and top edges.
    auto area = monitor();
    if (area.is_error())
        return;
    const Rect& geometry = area.value().geometry;
    auto shown = outer_size();
    const int width = shown.is_error() ? m_requested_size.width : shown.value().width;
    m_layer_position = position;
    gtk_layer_set_margin(m_window, GTK_LAYER_SHELL_EDGE_RIGHT,
                         std::max(geometry.origin.x + geometry.size.width - position.x - width, 0));
    gtk_layer_set_margin(m_window, GTK_LAYER_SHELL_EDGE_TOP,
                         std::max(position.y - geometry.origin.y, 0));
}

void WebviewWindow::resize(Size size) {
    m_requested_size = size;
    if (!m_resizable) {
        // GTK gives a non-resizable window its child's natural size, and a web view's natural size
        // is its current viewport, so such a window never shrinks. Equal minimum and maximum hints
        // fix the size for the user and the window manager instead, as GTK's own flag would.
        GdkGeometry geometry{};
        geometry.min_width = geometry.max_width = size.width;
        geometry.min_height = geometry.max_height = size.height;
        gtk_window_set_geometry_hints(
            m_window, nullptr, &geometry,
            static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    // A layer surface whose only child is a web view is never drawn without a size request
    // (the view asks for no size of its own), so the compositor would never show it.
    if (m_layer_surface)
        gtk_widget_set_size_request(GTK_WIDGET(m_window), size.width, size.height);
    if (gtk_widget_get_realized(GTK_WIDGET(m_window)))
        gtk_window_resize(m_window, size.width, size.height);
    else
        gtk_window_set_default_size(m_window, size.width, size.height);
}

ErrorOr<Size> WebviewWindow::outer_size() const {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!gdk_window || !gtk_widget_get_mapped(GTK_WIDGET(m_window)))
        return Error("window " + in_quotes(m_label) + " is not shown");
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    return Size{frame.width, frame.height};
}

ErrorOr<MonitorInfo> WebviewWindow::monitor() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkMonitor* found = nullptr;
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window)))
        found = gdk_display_get_monitor_at_window(display, gdk_window);
    if (!found)
        found = gdk_display_get_primary_monitor(display);
    if (!found && gdk_display_get_n_monitors(display) > 0)
        found = gdk_display_get_monitor(display, 0);
    if (!found)
        return Error("no monitor for window " + in_quotes(m_label));
    GdkRectangle area;
    gdk_monitor_get_geometry(found, &area);
    return MonitorInfo{
        .geometry = Rect{{area.x, area.y}, {area.width, area.height}},
        .scale = static_cast<double>(gdk_monitor_get_scale_factor(found)),
    };
}

ErrorOr<void> WebviewWindow::begin_drag() {
    if (!gtk_widget_get_mapped(GTK_WIDGET(m_window)))
        return Error("cannot drag window " + in_quotes(m_label) + ": it is not shown");
    if (m_layer_surface)
        return begin_layer_drag();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return Error("cannot drag window " + in_quotes(m_label) + ": no pointer device");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The press that started the drag is the page's own; its time lets the window manager
    // order the move after it.
    gtk_window_begin_move_drag(m_window, GDK_BUTTON_PRIMARY, x, y, m_last_press_time);
    return {};
}

// A layer surface has no move the compositor would run, so the window moves itself by its
// margins. Wayland lets no client grab the pointer (GDK's seat grab is only bookkeeping there);
// what keeps the events coming is the compositor's implicit grab while the page's press is held.
// They come to the web view, which had the press; its "event" signal runs before the view's own
// handlers, so the page sees none of the drag's motion. sway reports the pointer
// during that grab relative to the surface's place at the press, so the distance from the press
// point is the pointer's own movement however far the surface has moved since.
ErrorOr<void> WebviewWindow::begin_layer_drag() {
    const std::string cannot = "cannot drag window " + in_quotes(m_label);
    if (m_layer_drag)
        return {};
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(m_window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return Error(cannot + ": no pointer device");
    GdkModifierType held{};
    gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &held);
    if ((held & GDK_BUTTON1_MASK) == 0 || !m_last_press_point)
        return Error(cannot + ": the primary button is not held on it");
    auto area = monitor();
    if (area.is_error())
        return Error(cannot, area.release_error());
    auto shown = outer_size();
    if (shown.is_error())
        return Error(cannot, shown.release_error());
    m_layer_drag = LayerDrag{
        .press_x = m_last_press_point->first,
        .press_y = m_last_press_point->second,
        .start_right = gtk_layer_get_margin(m_window, GTK_LAYER_SHELL_EDGE_RIGHT),
        .start_top = gtk_layer_get_margin(m_window, GTK_LAYER_SHELL_EDGE_TOP),
        .monitor = area.value().geometry,
        .size = shown.value(),
    };
    // Connected only for the drag, so nothing runs between drags.
    m_layer_drag->event_handler =
        g_signal_connect(m_view, "event", G_CALLBACK(on_drag_event), this);
    m_layer_drag->unmap_handler =
        g_signal_connect(m_window, "unmap", G_CALLBACK(on_drag_unmap), this);
    return {};
}

void WebviewWindow::follow_pointer(double x, double y) {
    const LayerDrag& drag = *m_layer_drag;
    const int dx = static_cast<int>(std::lround(x - drag.press_x));
    const int dy = static_cast<int>(std::lround(y - drag.press_y));
    const int right = moved_margin(drag.start_right, -dx, drag.monitor.size.width, drag.size.width);
    const int top = moved_margin(drag.start_top, dy, drag.monitor.size.height, drag.size.height);
    if (right == gtk_layer_get_margin(m_window, GTK_LAYER_SHELL_EDGE_RIGHT) &&
        top == gtk_layer_get_margin(m_window, GTK_LAYER_SHELL_EDGE_TOP))
        return;
    gtk_layer_set_margin(m_window, GTK_LAYER_SHELL_EDGE_RIGHT, right);
    gtk_layer_set_margin(m_window, GTK_LAYER_SHELL_EDGE_TOP, top);
    // Reported as the toplevel at the same place would be, as move() takes it.
    m_layer_position = Point{
        drag.monitor.origin.x + drag.monitor.size.width - right - drag.size.width,
        drag.monitor.origin.y + top,
    };
    // The page hears of the move as it does of a window manager's.
    window_configured();
}

void WebviewWindow::end_layer_drag() {
    if (!m_layer_drag)
        return;
    g_signal_handler_disconnect(m_view, m_layer_drag->event_handler);
    g_signal_handler_disconnect(m_window, m_layer_drag->unmap_handler);
    m_layer_drag.reset();
}

void WebviewWindow::deliver(const std::string& message) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "m", g_variant_new_string(message.c_str()));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    // The text travels as the argument `m`, never as part of the script.
    webkit_web_view_call_async_javascript_function(m_view, BRIDGE_RECEIVE_BODY, -1, arguments,
                                                   nullptr, nullptr, nullptr, finish_delivery,
                                                   nullptr);
    g_variant_unref(arguments);
}

void WebviewWindow::handle_page_message(const char* text) {
    // Lenient, but the repeated keys go with the request: a command refuses an argument
    // that holds one.
    auto parsed = json::parse_noting_duplicates(text);
    if (parsed.is_error())
        return;
    auto message = std::move(parsed.value().value);
    auto id = page_request_id(message);
    // Without an id there is no promise to settle.
    if (!id)
        return;
    const char* uri = webkit_web_view_get_uri(m_view);
    if (!uri || !is_app_address(uri)) {
        deliver(reply_message(
            *id, Error("commands are accepted only from the application's own pages")));
        return;
    }
    auto request = read_page_request(message, parsed.value().duplicates);
    if (request.is_error()) {
        deliver(reply_message(*id, request.release_error()));
        return;
    }
    m_host.on_page_request(*this, request.release_value());
}

bool WebviewWindow::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is ever downloaded: a reply the view cannot show is dropped.
        if (!webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return true;
        }
        return false;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationRequest request{
        .uri = uri ? uri : "",
        .kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow
                                                                      : NavigationKind::SameWindow,
        .cause = webkit_navigation_action_get_navigation_type(action) ==
                         WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                     ? NavigationCause::LinkClick
                     : NavigationCause::Other,
        .mouse_button = webkit_navigation_action_get_mouse_button(action),
        .modifiers = key_modifiers(webkit_navigation_action_get_modifiers(action)),
    };
    switch (decide_navigation(request)) {
        case NavigationVerdict::Allow:
            webkit_policy_decision_use(decision);
            break;
        case NavigationVerdict::OpenExternally: {
            std::string url(request.uri);
            webkit_policy_decision_ignore(decision);
            m_host.on_external_link(std::move(url));
            break;
        }
        case NavigationVerdict::Refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return true;
}

void WebviewWindow::window_configured() {
    Point now = position();
    bool moved = m_last_position && (m_last_position->x != now.x || m_last_position->y != now.y);
    m_last_position = now;
    if (!moved)
        return;
    auto message = event_message(EVENT_WINDOW_MOVED, json::Json{{"x", now.x}, {"y", now.y}});
    if (message.has_value())
        deliver(message.value());
}

void WebviewWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                      gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value))
        return;
    OwnedChars text(jsc_value_to_string(value));
    if (text)
        static_cast<WebviewWindow*>(self)->handle_page_message(text.get());
}

gboolean WebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
    return static_cast<WebviewWindow*>(self)->decide_policy(decision, type) ? TRUE : FALSE;
}

void WebviewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED)
        ++static_cast<WebviewWindow*>(self)->m_page_generation;
}

void WebviewWindow::on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
    auto* window = static_cast<WebviewWindow*>(self);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    // A page whose process died stays blank; load it again, but not in a loop when it keeps dying.
    const gint64 now = g_get_monotonic_time();
    const bool recently_reloaded = window->m_crash_reloaded_at &&
                                   now - *window->m_crash_reloaded_at < RELOAD_AFTER_CRASH_GAP_US;
    std::fprintf(stderr, "window \"%s\": web process %s%s\n", window->m_label.c_str(),
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "exceeded its memory limit",
                 recently_reloaded ? "" : ", reloading the page");
    if (recently_reloaded)
        return;
    window->m_crash_reloaded_at = now;
    webkit_web_view_reload(view);
}

gboolean WebviewWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<WebviewWindow*>(self);
    window->m_last_press_time = event->time;
    window->m_last_press_point = in_toplevel(event->window, event->x, event->y);
    return FALSE;
}

gboolean WebviewWindow::on_drag_event(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* window = static_cast<WebviewWindow*>(self);
    switch (event->type) {
        case GDK_MOTION_NOTIFY: {
            // A release that never reached us ends the drag at the next motion.
            if ((event->motion.state & GDK_BUTTON1_MASK) == 0) {
                window->end_layer_drag();
                return FALSE;
            }
            auto [x, y] = in_toplevel(event->motion.window, event->motion.x, event->motion.y);
            window->follow_pointer(x, y);
            // The page would take it for a text selection.
            return TRUE;
        }
        case GDK_BUTTON_RELEASE:
            if (event->button.button == GDK_BUTTON_PRIMARY) {
                auto [x, y] = in_toplevel(event->button.window, event->button.x, event->button.y);
                window->follow_pointer(x, y);
                window->end_layer_drag();
            }
            // The page sees its release, so its button is up again too.
            return FALSE;
        case GDK_GRAB_BROKEN:
        case GDK_TOUCH_CANCEL:
            window->end_layer_drag();
            return FALSE;
        default:
            return FALSE;
    }
}

void WebviewWindow::on_drag_unmap(GtkWidget*, gpointer self) {
    static_cast<WebviewWindow*>(self)->end_layer_drag();
}

gboolean WebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<WebviewWindow*>(self);
    window->m_host.on_close_request(window->m_label);
    // The window stays; the handler decides whether it hides.
    return TRUE;
}

gboolean WebviewWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    static_cast<WebviewWindow*>(self)->window_configured();
    return FALSE;
}

gboolean WebviewWindow::on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

}  // namespace quillet::platform::linux_desktop
