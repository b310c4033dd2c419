#include "platform/linux/linux_platform.h"

#include <gtk/gtk.h>

#include "logging/log.h"

#include "platform/linux/app_indicator_tray.h"
#include "platform/linux/desktop_session.h"
#include "platform/linux/ewmh_workspace.h"
#include "platform/linux/first_answer_workspace.h"
#include "platform/linux/gio_opener.h"
#include "platform/linux/gnome/gnome_custom_keybinding.h"
#include "platform/linux/gnome/gnome_session.h"
#include "platform/linux/input_method/input_method_keyboard.h"
#include "platform/linux/focused_window_keyboard.h"
#include "platform/linux/kde/kglobalaccel_shortcuts.h"
#include "platform/linux/lazy_web_shell.h"
#include "platform/linux/permissions_linux.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/selected_text_linux.h"
#include "platform/linux/unix_socket_single_instance.h"
#include "platform/linux/x11_shortcut_facility.h"
#include "platform/linux/xtest_keyboard.h"
#include "platform/wayland/atspi_workspace.h"
#include "platform/wayland/desktop_binding_stand_ins.h"
#include "platform/wayland/foreign_toplevel_workspace.h"
#include "platform/wayland/kwin_fake_input_keyboard.h"
#include "platform/wayland/plasma_window_workspace.h"
#include "platform/wayland/portal_global_shortcuts.h"
#include "platform/wayland/wayland_backend.h"
#include "platform/wayland/wayland_selected_text.h"
#include "platform/wayland/wayland_virtual_keyboard.h"

namespace quillet::platform::linux_desktop {

namespace {

class LinuxPlatformBuilder final : public PlatformBuilder {
public:
    LinuxPlatformBuilder(int& argc, char**& argv, std::span<const EmbeddedFile> files)
        : m_argc(argc), m_argv(argv), m_files(files) {}

    std::unique_ptr<SingleInstance> single_instance() override {
        return std::make_unique<UnixSocketSingleInstance>();
    }

    ErrorOr<Platform> desktop() override {
        // The first GTK client on a display loads a whole GL stack (≈60 MB) only to pick visuals;
        // a tray program never draws with GL. Read at initialisation only, so it is taken away
        // again before anything this program starts could inherit it.
        const auto variable = [](const char* name) {
            const char* value = g_getenv(name);
            return std::string_view(value ? value : "");
        };
        const bool gnome_wayland = gnome::is_gnome_wayland(
            variable("XDG_CURRENT_DESKTOP"), variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"));
        const bool kde_wayland =
            is_wayland_session_of("KDE", variable("XDG_CURRENT_DESKTOP"),
                                  variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"));
        // GNOME's compositor has no layer shell and focuses every Wayland window it maps: the
        // windows go through XWayland, where the indicator can stay above without the focus.
        if (gnome_wayland && !variable("DISPLAY").empty() && !g_getenv("GDK_BACKEND"))
            gdk_set_allowed_backends("x11");
        const bool gl_choice_given = g_getenv("GDK_GL") != nullptr;
        if (!gl_choice_given)
            g_setenv("GDK_GL", "disable", TRUE);
        const bool initialised = gtk_init_check(&m_argc, &m_argv);
        if (!gl_choice_given)
            g_unsetenv("GDK_GL");
        if (!initialised)
            return Error("cannot open the display (is DISPLAY set?)");
        Platform platform;
        auto opener = std::make_unique<GioOpener>();
        auto* link_opener = opener.get();
        platform.shell = create_lazy_web_shell(m_files, [link_opener](std::string url) {
            // A link the page asked to open outside; nothing to tell the page if it fails.
            (void)link_opener->open_url(url);
        });
        platform.tray = std::make_unique<AppIndicatorTray>();
        platform.opener = std::move(opener);
        platform.permissions = std::make_unique<LinuxPermissions>();
        platform.audio_input = create_pulse_audio_input();
        input_method::recover_interrupted_typing();
        if (wayland::wayland_backends_usable()) {
            log_line("데스크톱: Wayland (가상 키보드로 입력)");
            TRY(add_wayland_backends(platform));
            return platform;
        }
        if (gnome_wayland) {
            log_line("데스크톱: GNOME Wayland (입력기로 입력, X11 앱은 XWayland로)");
            if (variable("DISPLAY").empty())
                log_line("표시기: XWayland가 없어 포커스를 가져가지 않는 창을 띄울 수 없어요 — 표시기를 보이지 않아요");
            log_line("입력: 입력기(IBus)가 글을 받지 않는 Wayland 앱에는 글을 넣을 수 없어요 — 넣지 못하면 알려 드려요");
            platform.shortcuts = gnome_shortcuts();
            platform.workspace = gnome_workspace();
            // Read over the accessibility bus, from native and XWayland windows alike.
            platform.selected_text = wayland::WaylandSelectedText::create();
            // GNOME takes synthetic keys for native windows from no ordinary program: text the
            // input method cannot take for one is refused, and the user told.
            platform.keyboard = input_method::create_input_method_keyboard(
                create_focused_window_keyboard(create_xtest_keyboard(), create_input_method_only_keys()));
            return platform;
        } else if (kde_wayland) {
            // KWin's windows are native (the indicator a layer surface); text reaches native
            // windows exactly only through the user's input method. Without one, keys of the
            // user's layout: Hangul and the like cannot be typed there.
            log_line("데스크톱: KDE Wayland (입력기로 입력, X11 앱은 XWayland로)");
            log_line("입력: 입력기(IBus, fcitx5)가 없으면 Wayland 앱에는 자판에 있는 글자만 넣을 수 있어요 — 한글이 든 글은 넣지 않고 알려 드려요");
            platform.shortcuts = kde_shortcuts();
            platform.workspace = kde_workspace();
            platform.selected_text = wayland::WaylandSelectedText::create();
            platform.keyboard = input_method::create_input_method_keyboard(
                create_focused_window_keyboard(create_xtest_keyboard(),
                                               wayland::create_kwin_fake_input_keyboard()));
            return platform;
        } else {
            log_line("데스크톱: X11");
            platform.shortcuts = TRY(X11ShortcutFacility::create());
            platform.workspace = TRY(EwmhWorkspace::create());
            platform.selected_text = TRY(LinuxSelectedText::create());
        }
        platform.keyboard = input_method::create_input_method_keyboard(create_xtest_keyboard());
        return platform;
    }

private:
    // The desktop's way to the frontmost application, or none when it offers none: the
    // indicator then shows no application.
    template <typename Found>
    [[nodiscard]] static std::unique_ptr<Workspace> workspace_or_unknown(ErrorOr<Found> found) {
        if (found.is_error()) {
            log_line("앞쪽 앱을 알 수 없음: " + found.error().to_string());
            return std::make_unique<wayland::UnknownWorkspace>();
        }
        return found.release_value();
    }

    // A wlroots compositor: typing, the frontmost application and the hotkey go through its
    // own protocols, never through an X server.
    [[nodiscard]] static ErrorOr<void> add_wayland_backends(Platform& platform) {
        platform.keyboard =
            input_method::create_input_method_keyboard(wayland::create_wayland_virtual_keyboard());
        platform.workspace = workspace_or_unknown(wayland::ForeignToplevelWorkspace::create());
        platform.selected_text = wayland::WaylandSelectedText::create();
        auto portal = wayland::PortalGlobalShortcuts::create();
        if (portal.is_error()) {
            log_line("핫키: 전역 단축키 포털이 없어요 — 데스크톱 설정에서 단축키에 quillet --toggle 을 연결해 주세요");
            platform.shortcuts = std::make_unique<wayland::DesktopBindingShortcuts>();
        } else {
            log_line("핫키: 전역 단축키 포털로 등록");
            platform.shortcuts = portal.release_value();
        }
        return {};
    }

    // GNOME from 48 on offers the shortcuts portal; before, the hotkey becomes one of GNOME's
    // custom shortcuts running `quillet --toggle`.
    [[nodiscard]] static std::unique_ptr<ShortcutFacility> gnome_shortcuts() {
        if (auto portal = wayland::PortalGlobalShortcuts::create(); !portal.is_error()) {
            log_line("핫키: 전역 단축키 포털로 등록");
            return portal.release_value();
        }
        auto binding = gnome::GnomeCustomKeybinding::create(gnome::toggle_command());
        if (!binding.is_error()) {
            log_line("핫키: GNOME 사용자 지정 단축키로 등록");
            return binding.release_value();
        }
        log_line("핫키: GNOME 단축키 설정이 없어요 — 데스크톱 설정에서 단축키에 quillet --toggle 을 연결해 주세요");
        return std::make_unique<wayland::DesktopBindingShortcuts>();
    }

    // GNOME lists its windows to no client: an XWayland window from the X server (GNOME marks
    // none active while a native window has the focus), else the application with the active
    // window on the accessibility bus.
    [[nodiscard]] static std::unique_ptr<Workspace> gnome_workspace() {
        std::vector<std::unique_ptr<Workspace>> ways;
        if (auto x11 = EwmhWorkspace::create(); !x11.is_error())
            ways.push_back(x11.release_value());
        ways.push_back(wayland::AtspiWorkspace::create());
        return std::make_unique<FirstAnswerWorkspace>(std::move(ways));
    }

    // KWin lists native and XWayland windows alike to a program its desktop entry lets in; a
    // program started otherwise sees XWayland's windows only.
    [[nodiscard]] static std::unique_ptr<Workspace> kde_workspace() {
        auto windows = wayland::PlasmaWindowWorkspace::create();
        if (!windows.is_error())
            return windows.release_value();
        log_line("앞쪽 앱: KWin 창 목록을 받을 수 없어요 (" + windows.error().to_string() +
                 ") — X11 앱만 알 수 있어요");
        return workspace_or_unknown(EwmhWorkspace::create());
    }

    // KDE's own global-shortcut service first: its portal (Plasma 5.27) binds nothing for an
    // application outside a sandbox.
    [[nodiscard]] static std::unique_ptr<ShortcutFacility> kde_shortcuts() {
        if (auto service = kde::KGlobalAccelShortcuts::create(); !service.is_error()) {
            log_line("핫키: KDE 전역 단축키로 등록");
            return service.release_value();
        }
        if (auto portal = wayland::PortalGlobalShortcuts::create(); !portal.is_error()) {
            log_line("핫키: 전역 단축키 포털로 등록");
            return portal.release_value();
        }
        log_line("핫키: KDE 전역 단축키 서비스가 없어요 — 데스크톱 설정에서 단축키에 quillet --toggle 을 연결해 주세요");
        return std::make_unique<wayland::DesktopBindingShortcuts>();
    }

    int& m_argc;
    char**& m_argv;
    std::span<const EmbeddedFile> m_files;
};

}  // namespace

std::unique_ptr<PlatformBuilder> create_platform_builder(int& argc, char**& argv, std::span<const EmbeddedFile> files) {
    return std::make_unique<LinuxPlatformBuilder>(argc, argv, files);
}

}  // namespace quillet::platform::linux_desktop
