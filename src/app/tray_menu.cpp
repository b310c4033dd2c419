/*
 * Describes the tray icon with its menu and acts on the chosen items. The menu ids set in
 * tray_spec are the strings on_tray_menu compares, so both must change together.
 */
#include "app/tray_menu.h"

#include <chrono>
#include <cstdlib>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/settings_window.h"
#include "app/tray_icons.h"
#include "logging/log.h"

namespace quillet::app {

namespace {

// Lets the menu finish closing before the window comes up.
constexpr auto SETTINGS_OPEN_DELAY = std::chrono::milliseconds(120);

// Waits on a timer without holding a thread, then uses request_settings_window because the window
// itself must be opened on the main thread.
boost::asio::awaitable<void> open_settings_after_delay(AppContext& context) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, SETTINGS_OPEN_DELAY);
    co_await timer.async_wait(boost::asio::use_awaitable);
    (void)request_settings_window(context);
}

}  // namespace

platform::TraySpec tray_spec() {
    platform::TraySpec desc;
    desc.id = "main";
    desc.tooltip = "퀼렛";
    desc.icon_png = tray_icon_png();
    desc.image_kind = platform::TrayImageKind::Template;
    desc.menu = {{"settings", "설정"}, {"quit", "종료"}};
    return desc;
}

void on_tray_menu(AppContext& context, const std::string& id) {
    if (id == "settings") {
        log_line("트레이: 설정 열기 요청");
        // Spawned rather than awaited, so the menu handler returns at once.
        context.runtime.spawn(open_settings_after_delay(context));
    } else if (id == "quit") {
        // If the shell cannot quit in its own way, the process is ended directly, so the menu item
        // still works.
        if (context.shell.quit(0).is_error())
            std::exit(0);
    }
}

void on_tray_host(bool shown) {
    if (shown)
        log_line("트레이: 아이콘 표시");
    else
        log_line("트레이: 아이콘을 보여 줄 트레이가 없음 — 설정창은 quillet --settings 로 열 수 있어요");
}

}  // namespace quillet::app
