// The indicator on a wlroots compositor: a layer surface at the output's top-right corner with
// the margins of the X11 placement, which never takes the keyboard focus from the window the
// user types into.
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/overlay_window.h"
#include "shell_fixture.h"
#include "stand_in_keyboard.h"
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

}  // namespace
}  // namespace quillet::test
