// Windows as the window manager and the X server see them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include "shell_fixture.h"
#include "x11_probe.h"

namespace quillet::test {
namespace {

using json::Json;

// The tests hold three views against each other: the shell's own answers, the state GTK keeps, and
// what m_x11 reads from the X server. Mapping, focus and moves arrive as events, so a test first
// waits with run_until(), wait_mapped() or a window manager round trip and compares afterwards.
class Windows : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // A fatal failure in SetUp() makes googletest skip the test body, so the tests use m_x11
        // without checking it again.
        ASSERT_TRUE(m_x11.is_open());
    }

    // The window is looked up again on each pass, so a label that has no window yet just keeps the
    // wait going. Mapped is GTK's view of things; tests that read X properties or positions add a
    // window manager round trip after it.
    bool wait_mapped(const std::string& label) {
        return run_until([&] {
            GtkWindow* window = m_shell->gtk_window(label);
            return window && gtk_widget_get_mapped(GTK_WIDGET(window));
        });
    }

    unsigned long xid(const std::string& label) {
        return X11Probe::xid(m_shell->gtk_window(label));
    }

    // The spec starts hidden, so a test has to call show_window() or set `visible` itself. Label
    // and page address both come from page_spec("overlay"); a second overlay must change the two
    // together.
    platform::WindowSpec overlay_spec() const {
        auto desc = page_spec("overlay");
        desc.title = "overlay";
        desc.resizable = false;
        desc.decorated = false;
        desc.transparent = true;
        desc.always_on_top = true;
        desc.focusable = false;
        desc.skip_taskbar = true;
        desc.shadow = false;
        desc.visible = false;
        return desc;
    }

    // Runs xdotool, the outside driver of real pointer and key input.
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        std::vector<char*> argv;
        // The pointers lead into the strings of `args`, so `args` must not change between this
        // loop and the spawn.
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        gint status = 0;
        GError* error = nullptr;
        // This blocks until xdotool has exited, and the events it caused are handled once the test
        // runs the main context again. A failed assertion here leaves only this helper, not the
        // test that called it.
        ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                 nullptr, nullptr, nullptr, &status, &error))
            << (error ? error->message : "");
        ASSERT_EQ(status, 0);
    }

    // Clicks at a point of the page in `label`'s window with real input, as the user would.
    void click_page(const std::string& label, int x, int y, const char* held_key = nullptr) {
        // The view must be realized, as its GDK window supplies the origin. Page points are
        // relative to it: with the origin at 100,100 the page point 20,80 becomes 120,180 on the
        // screen.
        int origin_x = 0;
        int origin_y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(m_shell->web_view(label))),
                              &origin_x, &origin_y);
        std::vector<std::string> args{"mousemove", "--sync", std::to_string(origin_x + x),
                                      std::to_string(origin_y + y)};
        // The key goes down before the click and up after it within one xdotool run, so the
        // modifier covers this click and is not still held for the next one.
        if (held_key)
            args.insert(args.end(), {"keydown", held_key});
        args.insert(args.end(), {"click", "1"});
        if (held_key)
            args.insert(args.end(), {"keyup", held_key});
        xdotool(std::move(args));
    }

    X11Probe m_x11;
};

TEST_F(Windows, CreatedAsSpecified) {
    platform::WindowSpec desc = page_spec("main");
    desc.title = "퀼렛 설정";
    desc.size = {560, 800};
    desc.resizable = false;
    desc.position = platform::Point{40, 30};
    open_page(desc);
    ASSERT_TRUE(wait_mapped("main"));
    // Being mapped does not mean the window manager has finished with the window; the round trip
    // lets it catch up before title, size, position and focus are read.
    ASSERT_TRUE(m_x11.window_manager_round_trip(10s));

    auto window = xid("main");
    EXPECT_EQ(m_x11.net_wm_name(window), "퀼렛 설정");
    EXPECT_EQ(m_x11.client_size(window), std::make_pair(560, 800));
    auto hints = m_x11.normal_hints(window);
    // A window the user cannot resize is announced to the window manager by equal minimum and
    // maximum sizes, here both 560 by 800.
    EXPECT_TRUE(hints.has_min && hints.has_max);
    EXPECT_EQ(std::make_pair(hints.min_width, hints.min_height), std::make_pair(560, 800));
    EXPECT_EQ(std::make_pair(hints.max_width, hints.max_height), std::make_pair(560, 800));
    auto position = m_shell->window_position("main");
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->x, 40);
    EXPECT_EQ(position->y, 30);
    EXPECT_EQ(m_shell->is_window_visible("main").value(), true);
    // Focused on creation.
    EXPECT_EQ(m_x11.focused_toplevel(), window);

    auto monitor = m_shell->window_monitor("main");
    ASSERT_TRUE(monitor.has_value()) << monitor.error().to_string();
    // These numbers belong to the display, not to the window: the test needs a monitor of 1280 by
    // 1024 at scale 1.
    EXPECT_EQ(monitor->geometry.size.width, 1280);
    EXPECT_EQ(monitor->geometry.size.height, 1024);
    EXPECT_EQ(monitor->scale, 1.0);

    // Resizing a window that the user cannot resize.
    ASSERT_TRUE(m_shell->set_window_size("main", {500, 600}).has_value());
    ASSERT_TRUE(
        run_until([&] { return m_x11.client_size(window) == std::make_pair(500, 600); }, 10s));
    // The hints are read anew because `hints` is a copy from before the resize. The fixed size has
    // to follow the new one, or the limits would still name 560 by 800.
    hints = m_x11.normal_hints(window);
    EXPECT_EQ(std::make_pair(hints.max_width, hints.max_height), std::make_pair(500, 600));
}

// Each step travels to the page, which calls the shell and reports the outcome; the window is then
// checked from outside, so a report alone does not pass the test.
TEST_F(Windows, PageControlsItsOwnWindow) {
    open_page(page_spec("a"));
    ASSERT_TRUE(wait_mapped("a"));

    step("a", {{"action", "set_size"}, {"width", 400}, {"height", 300}});
    auto sized = wait_report("a", "sized");
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->value["ok"], true) << sized->value.dump();
    ASSERT_TRUE(
        run_until([&] { return m_x11.client_size(xid("a")) == std::make_pair(400, 300); }, 10s));

    step("a", {{"action", "set_size"}, {"width", 0}, {"height", 300}});
    // Reports stay in the list, so the first "sized" is still the successful one. Skipping one
    // makes this wait for the answer to the zero width.
    auto bad_size = wait_report("a", "sized", 1);
    ASSERT_TRUE(bad_size);
    EXPECT_EQ(bad_size->value["ok"], false);

    step("a", {{"action", "watch_moves"}});
    // The page must be listening before the window moves, otherwise the move could pass without a
    // report.
    ASSERT_TRUE(wait_report("a", "watching"));
    ASSERT_TRUE(m_shell->set_window_position("a", {300, 200}).has_value());
    auto moved = wait_report("a", "moved");
    ASSERT_TRUE(moved);
    ASSERT_TRUE(run_until(
        [&] {
            // One move may produce several reports, with intermediate positions first, so the
            // newest is compared: with three reports, two are skipped and the third is read. The
            // wait above guarantees at least one, which keeps `reports - 1` from wrapping around.
            auto reports = count_reports("a", "moved");
            auto last = wait_report("a", "moved", reports - 1);
            return last && last->value == Json({{"x", 300}, {"y", 200}});
        },
        10s));
    auto position = m_shell->window_position("a");
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->x, 300);
    EXPECT_EQ(position->y, 200);

    step("a", {{"action", "hide"}});
    auto hid = wait_report("a", "hid");
    ASSERT_TRUE(hid);
    EXPECT_EQ(hid->value, Json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(m_shell->is_window_visible("a").value(), false);
    // The shell answers this call itself, so it must not show up among the requests passed to the
    // application's command handler.
    EXPECT_TRUE(requests_named("shell:window_hide").empty());
}

TEST_F(Windows, MinimiseRestoreAndFocus) {
    open_page(page_spec("main"));
    open_page(page_spec("other"));
    ASSERT_TRUE(wait_mapped("main") && wait_mapped("other"));
    // "other" was opened last and has to hold the focus before "main" is touched; a focus change
    // still under way could otherwise upset the later checks.
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(m_shell->gtk_window("other")); }));

    GtkWindow* main_window = m_shell->gtk_window("main");
    // GDK updates this state from the window manager's events, so it changes only while the main
    // context runs, hence the waits around it.
    auto iconified = [&] {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(main_window));
        return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    };
    gtk_window_iconify(main_window);
    ASSERT_TRUE(run_until(iconified));
    ASSERT_TRUE(m_shell->unminimize_window("main").has_value());
    ASSERT_TRUE(run_until([&] { return !iconified(); }));

    ASSERT_TRUE(m_shell->focus_window("main").has_value());
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(main_window); }));
    EXPECT_EQ(m_x11.focused_toplevel(), xid("main"));

    // Bringing the application forward presents its settings window.
    ASSERT_TRUE(m_shell->focus_window("other").has_value());
    // The focus is moved away from "main" first. Without this step "main" would still be active
    // and the check after activate_application() would prove nothing.
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(m_shell->gtk_window("other")); }));
    m_shell->activate_application();
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(main_window); }));
}

TEST_F(Windows, CloseRequestKeepsTheWindow) {
    open_page(page_spec("a"));
    ASSERT_TRUE(wait_mapped("a"));
    m_x11.request_close(xid("a"));
    ASSERT_TRUE(run_until([&] { return !m_close_requests.empty(); }));
    EXPECT_EQ(m_close_requests, std::vector<std::string>{"a"});
    // If the shell did hide or destroy the window on a close request, the round trip gives that
    // time to happen before the checks below.
    ASSERT_TRUE(m_x11.window_manager_round_trip(10s));
    EXPECT_TRUE(m_shell->has_window("a"));
    EXPECT_EQ(m_shell->is_window_visible("a").value(), true);
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(m_shell->gtk_window("a"))));
    // The page lives on.
    step("a", {{"action", "version"}});
    EXPECT_TRUE(wait_report("a", "version"));
}

TEST_F(Windows, NonFocusableWindowNeverTakesTheFocus) {
    open_page(page_spec("main"));
    ASSERT_TRUE(wait_mapped("main"));
    const auto main_window = xid("main");
    // "main" must own the focus before an overlay appears, as the checks that follow compare
    // against it.
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(m_shell->gtk_window("main")); }));

    // The round trip comes first because focus wrongly given to the overlay could arrive after it
    // is mapped. `when` names the stage in the failure message, as the same checks run four times.
    auto expect_focus_on_main = [&](const char* when) {
        ASSERT_TRUE(m_x11.window_manager_round_trip(10s)) << when;
        EXPECT_EQ(m_x11.focused_toplevel(), main_window) << when;
        EXPECT_EQ(m_x11.active_window(), main_window) << when;
    };

    open_page(overlay_spec());
    EXPECT_EQ(m_shell->is_window_visible("overlay").value(), false);
    ASSERT_TRUE(m_shell->show_window("overlay").has_value());
    ASSERT_TRUE(wait_mapped("overlay"));
    expect_focus_on_main("first show");

    // Showing the window again maps it anew, which is another occasion for the window manager to
    // hand it the focus.
    ASSERT_TRUE(m_shell->hide_window("overlay").has_value());
    ASSERT_TRUE(m_shell->show_window("overlay").has_value());
    ASSERT_TRUE(wait_mapped("overlay"));
    expect_focus_on_main("shown again");

    // The call succeeds for a window that cannot take the focus, yet the focus stays where it was.
    ASSERT_TRUE(m_shell->focus_window("overlay").has_value());
    expect_focus_on_main("asked to focus");

    // Shown straight away on creation.
    auto shown = overlay_spec();
    shown.label = "overlay2";
    shown.page = "index.html?name=overlay2";
    // This window is mapped as part of its creation, with no show_window() call, so it tests a
    // different path from the first overlay.
    shown.visible = true;
    open_page(shown);
    ASSERT_TRUE(wait_mapped("overlay2"));
    expect_focus_on_main("created visible");
}

TEST_F(Windows, LinksOpenOutsideOnlyWhenAskedFor) {
    auto desc = page_spec("a");
    desc.position = platform::Point{100, 100};
    open_page(desc);
    ASSERT_TRUE(wait_mapped("a"));
    ASSERT_TRUE(m_x11.window_manager_round_trip(10s));
    // Copied into a string because the returned pointer belongs to the view and need not outlast a
    // navigation.
    const std::string page_uri = webkit_web_view_get_uri(m_shell->web_view("a"));

    // A plain click on an outside link goes nowhere; the next click's arrival shows it was handled.
    click_page("a", 20, 80);
    click_page("a", 20, 20);
    ASSERT_TRUE(run_until([&] { return !m_opened_links.empty(); }));
    // The clicks were made in order, so an address opened by the plain click would stand before
    // this one in the list.
    EXPECT_EQ(m_opened_links, std::vector<std::string>{"https://example.invalid/blank"});

    click_page("a", 20, 80, "ctrl");
    click_page("a", 20, 140, "shift");
    // Waiting for at least three lets a surplus link reach the comparison below and fail there,
    // instead of running into the time limit.
    ASSERT_TRUE(run_until([&] { return m_opened_links.size() >= 3; }));
    EXPECT_EQ(m_opened_links, (std::vector<std::string>{"https://example.invalid/blank",
                                                        "https://example.invalid/plain",
                                                        "mailto:someone@example.invalid"}));
    EXPECT_EQ(webkit_web_view_get_uri(m_shell->web_view("a")), page_uri);
    step("a", {{"action", "version"}});
    EXPECT_TRUE(wait_report("a", "version"));
    EXPECT_EQ(count_reports("a", "ready"), 1u) << "the page was reloaded";
}

// The press at 550,500 grips the window 150,200 from its corner at 400,300. The pointer ends at
// 650,580, which is 100 right and 80 down, so the window has to end at 500,380.
TEST_F(Windows, DragMovesTheWindowWithThePointer) {
    auto desc = overlay_spec();
    desc.position = platform::Point{400, 300};
    open_page(desc);
    ASSERT_TRUE(m_shell->show_window("overlay").has_value());
    ASSERT_TRUE(wait_mapped("overlay"));
    ASSERT_TRUE(m_x11.window_manager_round_trip(10s));

    // The page's own press starts the drag, as the overlay's pill does.
    xdotool({"mousemove", "--sync", "550", "500", "mousedown", "1"});
    // This xdotool run ended without releasing the button, so it is still down. The drag begins
    // only after the page has seen the press.
    ASSERT_TRUE(wait_report("overlay", "pressed"));
    auto dragged = m_shell->begin_drag("overlay");
    ASSERT_TRUE(dragged.has_value()) << dragged.error().to_string();
    // The window manager has to take up the drag before the pointer moves; motion made earlier
    // might not count towards it.
    ASSERT_TRUE(m_x11.window_manager_round_trip(10s));
    xdotool(
        {"mousemove", "--sync", "600", "540", "mousemove", "--sync", "650", "580", "mouseup", "1"});
    ASSERT_TRUE(run_until(
        [&] {
            auto position = m_shell->window_position("overlay");
            return position.has_value() && position->x == 500 && position->y == 380;
        },
        10s))
        << m_shell->window_position("overlay")->x << "," << m_shell->window_position("overlay")->y;
}

TEST_F(Windows, ErrorsNameTheWindow) {
    const std::string missing = "no window labelled \"nope\"";
    EXPECT_EQ(m_shell->show_window("nope").error().message(), missing);
    EXPECT_EQ(m_shell->hide_window("nope").error().message(), missing);
    EXPECT_EQ(m_shell->focus_window("nope").error().message(), missing);
    EXPECT_EQ(m_shell->unminimize_window("nope").error().message(), missing);
    EXPECT_EQ(m_shell->is_window_visible("nope").error().message(), missing);
    EXPECT_EQ(m_shell->window_position("nope").error().message(), missing);
    EXPECT_EQ(m_shell->set_window_position("nope", {1, 1}).error().message(), missing);
    EXPECT_EQ(m_shell->set_window_size("nope", {1, 1}).error().message(), missing);
    EXPECT_EQ(m_shell->window_outer_size("nope").error().message(), missing);
    EXPECT_EQ(m_shell->window_monitor("nope").error().message(), missing);
    EXPECT_EQ(m_shell->begin_drag("nope").error().message(), missing);
    EXPECT_FALSE(m_shell->has_window("nope"));
    m_shell->activate_application();  // no "main" window: nothing happens

    // Created without being shown, this window exists but is not on screen, which gives the errors
    // below that differ from those for an unknown label.
    auto hidden = overlay_spec();
    ASSERT_TRUE(m_shell->create_window(hidden).has_value());
    auto twice = m_shell->create_window(hidden);
    ASSERT_TRUE(twice.is_error());
    EXPECT_EQ(twice.error().to_string(),
              "cannot create window \"overlay\": a window labelled \"overlay\" already exists");
    EXPECT_EQ(m_shell->begin_drag("overlay").error().message(),
              "cannot drag window \"overlay\": it is not shown");
    EXPECT_EQ(m_shell->window_outer_size("overlay").error().message(),
              "window \"overlay\" is not shown");
    // The size is refused for its own sake even though the window is hidden: a single zero
    // dimension is enough, and the message repeats both numbers.
    EXPECT_EQ(m_shell->set_window_size("overlay", {0, 5}).error().message(),
              "invalid size 0x5 for window \"overlay\"");
}

TEST_F(Windows, OverlayGeometry) {
    auto desc = overlay_spec();
    // With the width of 320 the window ends at 1264, still inside the 1280 pixel wide screen, so
    // it fits where it was asked to go.
    desc.position = platform::Point{944, 24};
    open_page(desc);
    ASSERT_TRUE(m_shell->show_window("overlay").has_value());
    ASSERT_TRUE(wait_mapped("overlay"));
    ASSERT_TRUE(m_x11.window_manager_round_trip(10s));
    auto size = m_shell->window_outer_size("overlay");
    ASSERT_TRUE(size.has_value()) << size.error().to_string();
    // overlay_spec() sets no size, so 320 by 240 is what page_spec() brings along. The window has
    // no decorations that could make the outer size larger.
    EXPECT_EQ(size->width, 320);
    EXPECT_EQ(size->height, 240);
    auto position = m_shell->window_position("overlay");
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->x, 944);
    EXPECT_EQ(position->y, 24);
    auto state = m_x11.net_wm_state(xid("overlay"));
    // The spec asks only for `skip_taskbar`, but the window must be left out of the pager too.
    for (auto wanted :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(state.begin(), state.end(), wanted), state.end()) << wanted;
    // The test desktop runs a compositor (unless told not to): the window gets an alpha channel.
    const char* compositor = getenv("DESKTOP_COMPOSITOR");
    // An unset variable counts as a running compositor; only the exact value "0" turns this check
    // off.
    if (!compositor || std::string_view(compositor) != "0") {
        GdkScreen* screen = gdk_screen_get_default();
        ASSERT_TRUE(run_until([&] { return gdk_screen_is_composited(screen); }, 10s));
        EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(m_shell->gtk_window("overlay"))),
                  gdk_screen_get_rgba_visual(screen));
    }
}

TEST_F(Windows, TransparentPagesShowWhatIsBehind) {
    const char* compositor = getenv("DESKTOP_COMPOSITOR");
    if (compositor && std::string_view(compositor) == "0")
        GTEST_SKIP() << "transparency needs the compositor";
    GdkScreen* screen = gdk_screen_get_default();
    ASSERT_TRUE(run_until([&] { return gdk_screen_is_composited(screen); }, 10s));

    // A plain red window behind, the overlay above it.
    GtkWidget* backdrop = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(backdrop), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(backdrop), 600, 400);
    // The backdrop spans 500 to 1100 across and 300 to 700 down, so the overlay, 320 by 240 at
    // 600,400, lies wholly within it and each pixel read below has red behind it.
    gtk_window_move(GTK_WINDOW(backdrop), 500, 300);
    // This keeps GTK from painting the theme's background; the handler below fills the window and
    // returns TRUE to stop further drawing.
    gtk_widget_set_app_paintable(backdrop, TRUE);
    g_signal_connect(backdrop, "draw",
                     G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_source_rgb(cr, 1.0, 0.0, 0.0);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     nullptr);
    gtk_widget_show(backdrop);

    auto desc = overlay_spec();
    desc.position = platform::Point{600, 400};
    open_page(desc);
    ASSERT_TRUE(m_shell->show_window("overlay").has_value());
    ASSERT_TRUE(wait_mapped("overlay"));
    // The page's green mark in its bottom right corner shows it has been painted; elsewhere below
    // the links it draws nothing, so the backdrop must show there. Painting has no event to wait
    // on: look again every few milliseconds until the deadline.
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool painted =
        run_until([&] { return m_x11.screen_pixel(600 + 310, 400 + 230) == 0x00FF00; }, 10s);
    // Removed before the assertion, so that a failure does not leave the timer in the default main
    // context for the tests that follow.
    g_source_remove(tick);
    ASSERT_TRUE(painted);
    // This point lies inside the overlay, away from the mark. Pure red means the page added
    // nothing there; an opaque page background would hide the backdrop.
    EXPECT_EQ(m_x11.screen_pixel(600 + 250, 400 + 200), 0xFF0000u);
    gtk_widget_destroy(backdrop);
}

// A /proc file's text; empty once its process has gone (reading then fails, which a stream
// would throw for).
std::string proc_text(const std::filesystem::path& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return {};
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(file, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    ::close(file);
    // A read that fails part way discards what was collected, so callers get the whole text or
    // none.
    return got < 0 ? std::string() : text;
}

// Web processes (or, with another name, other helpers) started by this test program, found
// through /proc.
std::vector<pid_t> web_processes(std::string_view process_name = "(WebKitWebProces") {
    std::vector<pid_t> found;
    std::vector<pid_t> parents{getpid()};
    // The list grows while it is walked, which covers children, their children and so on. An index
    // is used because push_back() may move the elements and would invalidate iterators.
    for (size_t i = 0; i < parents.size(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            // Only entries of /proc named entirely in digits are processes.
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string text = proc_text(entry.path() / "stat");
            // The process name stands in parentheses and may itself hold spaces or parentheses, so
            // fields are counted from the last one. From "4321 (WebKitWebProces) S 1200" the text
            // two places on is "S 1200": the state, then the parent 1200. Empty text, from a
            // process already gone, has no parenthesis and is skipped.
            const auto close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(text.substr(close + 2));
            char state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent != parents[i])
                continue;
            const pid_t pid = std::stoi(name);
            // Descendants are followed whatever their name, so a matching process below a
            // differently named helper is found too.
            parents.push_back(pid);
            // Linux cuts this name to 15 characters, which is why the default lacks its last
            // letter. The opening parenthesis ties the match to the start of the name, so
            // "(WebKit" finds the helpers whose names begin that way.
            if (text.find(process_name) != std::string::npos)
                found.push_back(pid);
        }
    }
    return found;
}

TEST_F(Windows, PageComesBackAfterItsWebProcessDies) {
    open_page(page_spec("a"));
    const auto victims = web_processes();
    ASSERT_FALSE(victims.empty());
    for (pid_t pid : victims)
        kill(pid, SIGKILL);
    // The first "ready" came from opening the page; skipping it waits for the one sent after the
    // reload.
    ASSERT_TRUE(wait_report("a", "ready", 1)) << "the page was loaded again";
    step("a", {{"action", "version"}});
    EXPECT_TRUE(wait_report("a", "version")) << "and its bridge works";

    // Dying again at once is not answered with an endless series of reloads.
    for (pid_t pid : web_processes())
        kill(pid, SIGKILL);
    // The condition never holds, so this simply runs the main loop for two seconds, time in which
    // an unwanted reload would report itself. The expected two reports are the opening and the
    // single reload.
    run_until([] { return false; }, 2s);
    EXPECT_EQ(count_reports("a", "ready"), 2u);
}

// A hidden window given back holds nothing: with the last one gone no web engine process is
// left. Created again under its label it shows its page with its stored data, and an answer
// meant for the released page never reaches the new one.
TEST_F(Windows, ReleasedWindowsGiveBackTheirProcessesAndComeBack) {
    open_page(page_spec("a"));
    open_page(overlay_spec());
    step("a", {{"action", "store"}, {"key", "kept"}, {"value", "yes"}});
    ASSERT_TRUE(wait_report("a", "stored"));
    // The "hold" command leaves its answer in m_held_replies, so a call from this page is still
    // open when its window is released.
    step("a", {{"action", "invoke"}, {"command", "hold"}});
    ASSERT_TRUE(run_until([&] { return m_held_replies.size() == 1; }));
    ASSERT_FALSE(web_processes("(WebKit").empty());

    ASSERT_TRUE(m_shell->release_window("overlay").has_value());
    EXPECT_FALSE(m_shell->has_window("overlay"));
    EXPECT_EQ(m_shell->gtk_window("overlay"), nullptr);
    step("a", {{"action", "version"}});
    EXPECT_TRUE(wait_report("a", "version")) << "the other window's page goes on working";

    ASSERT_TRUE(m_shell->hide_window("a").has_value());
    ASSERT_TRUE(m_shell->release_window("a").has_value());
    // The processes end some time after the release, so /proc is searched again on each pass. A
    // child that has exited but not been reaped still has a stat entry and counts as left over.
    EXPECT_TRUE(run_until([] { return web_processes("(WebKit").empty(); }))
        << "web and network processes end with the last window";
    // Releasing the same label twice is an error, not a silent success.
    auto again = m_shell->release_window("a");
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(again.error().to_string(), "no window labelled \"a\"");

    // wait_report() takes the first match, so an old report from "a" could pass for one from the
    // new page.
    m_reports.clear();  // the released page's reports
    open_page(page_spec("a"));
    step("a", {{"action", "load"}, {"key", "kept"}});
    auto loaded = wait_report("a", "loaded");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->value, "yes");
    step("a", {{"action", "invoke"}, {"command", "hold"}});
    ASSERT_TRUE(run_until([&] { return m_held_replies.size() == 2; }));
    // Entry 0 is the answer owed to the released page and entry 1 the one for its successor. The
    // old answer is sent first, so if it did reach the new page it would be the first "invoked"
    // report and fail the comparison.
    m_held_replies[0](Json("for the released page"));
    m_held_replies[1](Json("for the new page"));
    auto settled = wait_report("a", "invoked");
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->value, Json({{"ok", true}, {"value", "for the new page"}}));

    open_page(overlay_spec());
    EXPECT_TRUE(wait_mapped("a"));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(m_shell->gtk_window("overlay"))))
        << "created as asked";
}

TEST_F(Windows, LocalStorageOutlivesTheShell) {
    open_page(page_spec("a"));
    step("a", {{"action", "store"}, {"key", "overlay_pos"}, {"value", "[944,24]"}});
    ASSERT_TRUE(wait_report("a", "stored"));
    // The old shell is gone before the next one starts, so the value can only come from what was
    // stored on disk, not from a page still alive.
    m_shell.reset();
    m_reports.clear();

    start_shell();
    open_page(page_spec("a"));
    step("a", {{"action", "load"}, {"key", "overlay_pos"}});
    auto loaded = wait_report("a", "loaded");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->value, "[944,24]");
    // main() points XDG_DATA_HOME at a folder of this run, so the variable is set here and the
    // directory found was made during the run.
    EXPECT_TRUE(
        std::filesystem::is_directory(std::filesystem::path(getenv("XDG_DATA_HOME")) / "quillet"));
}

}  // namespace
}  // namespace quillet::test
