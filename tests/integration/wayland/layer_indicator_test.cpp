// The indicator on a wlroots compositor: a layer surface at the output's top-right corner with
// the margins of the X11 placement, which never takes the keyboard focus from the window the
// user types into, and which the user drags by its margins with a real pointer of the seat.
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/overlay_window.h"
#include "shell_fixture.h"
#include "stand_in_keyboard.h"
#include "stand_in_pointer.h"
#include "text_window.h"

namespace quillet::test {
namespace {

// The app id of the focused node in sway's tree, empty when none is focused.
std::string focused_app_id() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen("swaymsg -r -t get_tree", "r"), ::pclose);
    std::string text;
    char chunk[4096];
    while (pipe && !std::feof(pipe.get())) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe.get());
        text.append(chunk, got);
        if (got == 0)
            break;
    }
    std::string found;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        if (node.value("focused", false) && node.contains("app_id") && node["app_id"].is_string())
            found = node["app_id"];
        for (const char* children : {"nodes", "floating_nodes"})
            if (node.contains(children))
                for (const auto& child : node[children])
                    walk(child);
    };
    walk(nlohmann::json::parse(text));
    return found;
}

class LayerIndicator : public ShellFixture {};

TEST_F(LayerIndicator, TopRightLayerSurfaceThatLeavesTheFocusAlone) {
    testing::StandInKeyboard seat;
    ::setenv("TEXT_WINDOW_APP_ID", "quillet-typing-target", 1);
    testing::TextWindow target(QUILLET_TEXT_WINDOW);
    ::unsetenv("TEXT_WINDOW_APP_ID");
    target.focus();
    ASSERT_EQ(focused_app_id(), "quillet-typing-target");

    const auto desc = app::overlay_window_spec();
    auto created = m_shell->create_window(desc);
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    // Placed as the application places it, then shown.
    auto monitor = m_shell->window_monitor(desc.label);
    ASSERT_TRUE(monitor.has_value()) << monitor.error().to_string();
    const auto corner = app::overlay_corner_position(monitor.value(), std::nullopt);
    ASSERT_TRUE(m_shell->set_window_position(desc.label, corner).has_value());
    ASSERT_TRUE(m_shell->show_window(desc.label).has_value());
    GtkWindow* window = m_shell->gtk_window(desc.label);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));

    EXPECT_TRUE(gtk_layer_is_layer_window(window));
    EXPECT_EQ(gtk_layer_get_layer(window), GTK_LAYER_SHELL_LAYER_TOP);
    EXPECT_EQ(gtk_layer_get_keyboard_mode(window), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    EXPECT_TRUE(gtk_layer_get_anchor(window, GTK_LAYER_SHELL_EDGE_TOP));
    EXPECT_TRUE(gtk_layer_get_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT));
    EXPECT_FALSE(gtk_layer_get_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT));
    EXPECT_FALSE(gtk_layer_get_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM));
    EXPECT_EQ(gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT), app::OVERLAY_RIGHT_MARGIN);
    EXPECT_EQ(gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_TOP), app::OVERLAY_TOP_OFFSET);
    // The compositor sized the surface as asked.
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, app::OVERLAY_SIZE.width);
    EXPECT_EQ(height, app::OVERLAY_SIZE.height);
    // A position read back is the one given, so the page sees no move.
    EXPECT_EQ(m_shell->window_position(desc.label)->x, corner.x);
    EXPECT_EQ(m_shell->window_position(desc.label)->y, corner.y);

    // Not a toplevel of the compositor's, and the focus stayed with the text window.
    // Once the compositor has handled everything of ours, a focus change would already be made.
    gdk_display_sync(gdk_display_get_default());
    EXPECT_EQ(focused_app_id(), "quillet-typing-target");
    EXPECT_EQ(target.text(), "");
}

struct Margins {
    int right = 0;
    int top = 0;
    bool operator==(const Margins&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Margins& margins) {
    return out << "right " << margins.right << ", top " << margins.top;
}

// The test page in the indicator's place: a layer surface of its size at its corner, that
// reports each press and each move it hears of, beside a text window that has the focus.
class LayerIndicatorDrag : public LayerIndicator {
  protected:
    static constexpr const char* LABEL = "indicator";
    // Where the user takes hold of the indicator, in the window: clear of the links on the page.
    static constexpr platform::Point GRIP{250, 20};

    void SetUp() override {
        LayerIndicator::SetUp();
        ::setenv("TEXT_WINDOW_APP_ID", "quillet-typing-target", 1);
        m_target = std::make_unique<testing::TextWindow>(QUILLET_TEXT_WINDOW);
        ::unsetenv("TEXT_WINDOW_APP_ID");
        m_target->focus();
        ASSERT_EQ(focused_app_id(), "quillet-typing-target");

        auto desc = page_spec(LABEL);
        desc.size = app::OVERLAY_SIZE;
        desc.decorated = false;
        desc.always_on_top = true;
        desc.focusable = false;
        desc.skip_taskbar = true;
        desc.visible = false;
        open_page(desc);
        auto monitor = m_shell->window_monitor(LABEL);
        ASSERT_TRUE(monitor.has_value()) << monitor.error().to_string();
        m_monitor = monitor.value().geometry;
        m_pointer = std::make_unique<testing::StandInPointer>(
            m_monitor.origin.x + m_monitor.size.width, m_monitor.origin.y + m_monitor.size.height);
        step(LABEL, {{"action", "watch_moves"}});
        ASSERT_TRUE(wait_report(LABEL, "watching"));
    }

    void TearDown() override {
        m_pointer.reset();
        m_target.reset();
        LayerIndicator::TearDown();
    }

    void show_at_corner() {
        m_corner =
            app::overlay_corner_position(platform::MonitorInfo{m_monitor, 1.0}, std::nullopt);
        ASSERT_TRUE(m_shell->set_window_position(LABEL, m_corner).has_value());
        show_and_paint();
    }

    // Shows the indicator and waits until it has drawn, so the compositor has put it on the
    // output (a layer surface is there only from its first buffer on).
    void show_and_paint() {
        ASSERT_TRUE(m_shell->show_window(LABEL).has_value());
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window())); }));
        bool painted = false;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window()));
        const gulong handler = g_signal_connect_swapped(
            clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
        gtk_widget_queue_draw(GTK_WIDGET(window()));
        const bool drawn = run_until([&] { return painted; });
        g_signal_handler_disconnect(clock, handler);
        ASSERT_TRUE(drawn);
        settle();
    }

    // Whether the seat's pointer is over the indicator, as GTK was told by the compositor.
    bool pointer_over_indicator() {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkWindow* under =
            gdk_device_get_window_at_position(gdk_seat_get_pointer(seat), nullptr, nullptr);
        return under &&
               gdk_window_get_toplevel(under) == gtk_widget_get_window(GTK_WIDGET(window()));
    }

    GtkWindow* window() { return m_shell->gtk_window(LABEL); }

    Margins margins() {
        return {gtk_layer_get_margin(window(), GTK_LAYER_SHELL_EDGE_RIGHT),
                gtk_layer_get_margin(window(), GTK_LAYER_SHELL_EDGE_TOP)};
    }

    // Lets the compositor and GTK handle everything sent so far.
    static void settle() {
        gdk_display_sync(gdk_display_get_default());
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // GRIP of the indicator where it is now, in the layout.
    platform::Point grip_on_screen() {
        const platform::Point origin = position_for(margins());
        return {origin.x + GRIP.x, origin.y + GRIP.y};
    }

    // Presses the primary button at GRIP; the page has seen the press on return.
    void press_at_grip() {
        const platform::Point grip = grip_on_screen();
        // The compositor tells a surface of the pointer over it when the pointer moves: an
        // indicator that reached its place after the pointer did hears of it at the next move.
        // The pointer is placed again, a pixel off and back, until GTK has heard (5 s at most).
        bool over = false;
        for (int round = 0; round < 10 && !over; ++round) {
            if (round > 0)
                m_pointer->place(grip.x + 1, grip.y);
            m_pointer->place(grip.x, grip.y);
            over = run_until([&] { return pointer_over_indicator(); }, 500ms);
        }
        ASSERT_TRUE(over) << "the pointer at " << grip.x << "," << grip.y
                          << " is not over the indicator";
        const size_t presses = count_reports(LABEL, "pressed");
        m_pointer->press();
        ASSERT_TRUE(wait_report(LABEL, "pressed", presses)) << "the page never got the press";
    }

    // Presses on the indicator at GRIP, starts the drag as the page does, takes the pointer to
    // `to` (a point of the layout) in a few steps and lets go.
    void drag_to(platform::Point to) {
        const platform::Point from = grip_on_screen();
        press_at_grip();
        auto started = m_shell->begin_drag(LABEL);
        ASSERT_TRUE(started.has_value()) << started.error().to_string();
        constexpr int STEPS = 4;
        for (int i = 1; i <= STEPS; ++i) {
            m_pointer->place(from.x + (to.x - from.x) * i / STEPS,
                             from.y + (to.y - from.y) * i / STEPS);
            settle();
            EXPECT_EQ(focused_app_id(), "quillet-typing-target") << "step " << i;
        }
        m_pointer->release();
        settle();
    }

    // The position the page is told of and reads back for `margins`, as for a toplevel there.
    platform::Point position_for(Margins at) const {
        return {m_monitor.origin.x + m_monitor.size.width - at.right - app::OVERLAY_SIZE.width,
                m_monitor.origin.y + at.top};
    }

    void expect_place(Margins expected) {
        EXPECT_EQ(margins(), expected);
        const platform::Point position = position_for(expected);
        auto read = m_shell->window_position(LABEL);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->x, position.x);
        EXPECT_EQ(read->y, position.y);
        // The page hears of the move, as after a window manager's, and would store that place.
        const json::Json told{{"x", position.x}, {"y", position.y}};
        EXPECT_TRUE(run_until(
            [&] {
                return std::any_of(m_reports.begin(), m_reports.end(), [&](const Report& report) {
                    return report.what == "moved" && report.value == told;
                });
            },
            5s))
            << "no move to " << told.dump() << " reported";
        EXPECT_EQ(gtk_layer_get_keyboard_mode(window()), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        EXPECT_EQ(focused_app_id(), "quillet-typing-target");
        EXPECT_EQ(m_target->text(), "");
    }

    std::unique_ptr<testing::TextWindow> m_target;
    std::unique_ptr<testing::StandInPointer> m_pointer;
    testing::StandInKeyboard m_seat;
    platform::Rect m_monitor;
    platform::Point m_corner;
};

TEST_F(LayerIndicatorDrag, FollowsThePointerByItsMarginsAndAgainAfterwards) {
    show_at_corner();
    const Margins start{app::OVERLAY_RIGHT_MARGIN, app::OVERLAY_TOP_OFFSET};
    ASSERT_EQ(margins(), start);
    const platform::Point grip{m_corner.x + GRIP.x, m_corner.y + GRIP.y};

    drag_to({grip.x - 120, grip.y + 80});
    const Margins first{start.right + 120, start.top + 80};
    expect_place(first);

    // A second drag starts from where the first one left it.
    drag_to({grip.x - 120 + 60, grip.y + 80 - 30});
    const Margins second{first.right - 60, first.top - 30};
    expect_place(second);

    // The drag ended with the release: a press that starts none moves nothing.
    press_at_grip();
    const platform::Point held = grip_on_screen();
    m_pointer->place(held.x - 70, held.y + 40);
    settle();
    EXPECT_EQ(margins(), second);
    m_pointer->release();
    settle();
}

TEST_F(LayerIndicatorDrag, StaysOnItsMonitor) {
    const int right_most = m_monitor.origin.x + m_monitor.size.width - 1;
    const int bottom_most = m_monitor.origin.y + m_monitor.size.height - 1;
    const struct {
        const char* name;
        platform::Point to;
        Margins expected;
    } cases[] = {
        {"past the top-right corner", {right_most, m_monitor.origin.y}, {0, 0}},
        {"past the bottom-left corner",
         {m_monitor.origin.x, bottom_most},
         {m_monitor.size.width - app::OVERLAY_SIZE.width,
          m_monitor.size.height - app::OVERLAY_SIZE.height}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show_at_corner();
        drag_to(c.to);
        expect_place(c.expected);
    }
}

TEST_F(LayerIndicatorDrag, RefusesWithoutAShownWindowOrAHeldButton) {
    auto hidden = m_shell->begin_drag(LABEL);
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(hidden.error().to_string(), "cannot drag window \"indicator\": it is not shown");

    show_at_corner();
    auto unheld = m_shell->begin_drag(LABEL);
    ASSERT_FALSE(unheld.has_value());
    EXPECT_EQ(unheld.error().to_string(),
              "cannot drag window \"indicator\": the primary button is not held on it");
    EXPECT_EQ(margins(), (Margins{app::OVERLAY_RIGHT_MARGIN, app::OVERLAY_TOP_OFFSET}));

    // A drag ends when the window goes away in the middle of it: shown again, a press that
    // starts no drag moves nothing.
    const platform::Point grip = grip_on_screen();
    press_at_grip();
    ASSERT_TRUE(m_shell->begin_drag(LABEL).has_value());
    ASSERT_TRUE(m_shell->hide_window(LABEL).has_value());
    m_pointer->place(grip.x - 50, grip.y + 50);
    m_pointer->release();
    settle();
    show_and_paint();
    press_at_grip();
    m_pointer->place(grip.x - 80, grip.y + 80);
    settle();
    EXPECT_EQ(margins(), (Margins{app::OVERLAY_RIGHT_MARGIN, app::OVERLAY_TOP_OFFSET}));
    m_pointer->release();
    settle();
}

}  // namespace
}  // namespace quillet::test
