#!/usr/bin/python3
"""Dictation end to end on a GNOME Wayland session: the real program on its GNOME backends writes
its hotkey as a GNOME custom shortcut, GNOME's media-keys daemon runs `quillet --toggle` when the
keys are pressed (through Mutter's remote-desktop keyboard), speech is played into a PulseAudio
virtual microphone, a scripted STT server on 127.0.0.1 answers, and the words arrive through IBus
in a GTK window running natively on Wayland. (The typing table has a test of its own.) With the
shell's XWayland, the indicator shows at the top right without taking the focus.

Needs the session of tests/support/gnome_desktop.sh. Usage: test_dictation_gnome.py --binary PATH
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TESTS, "support"))
sys.path.insert(0, os.path.join(TESTS, "e2e", "app"))
from screen_shot import changed_share, gnome_shot  # noqa: E402
from program_home import SNI_HOST, ProgramHome, TestMicrophone, wait_for, wait_for_tray_host  # noqa: E402
from stt_server import SttServer  # noqa: E402
from test_app_shell import Desktop  # noqa: E402
from test_dictation import TextWindow  # noqa: E402

BINARY = None
TOKEN = "e2e-gnome-token"
SCRIPTED_TOKENS = [
    {"text": "안녕하세요", "is_final": True, "start_ms": 100, "end_ms": 600},
    {"text": " quillet", "is_final": True, "start_ms": 700, "end_ms": 1100},
]
EXPECTED_TEXT = "안녕하세요 quillet"
MEDIA_KEYS = "org.gnome.settings-daemon.plugins.media-keys"
OUR_ENTRY = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quillet/"
KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE, BTN_LEFT = 29, 42, 57, 272
INDICATOR_HIDDEN = "표시기: XWayland가 없어 포커스를 가져가지 않는 창을 띄울 수 없어요 — 표시기를 보이지 않아요"
SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800  # the session's virtual monitor


class MutterSeat:
    """The user's keyboard and pointer, through Mutter's remote-desktop interface."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.path = self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                       "org.gnome.Mutter.RemoteDesktop", "CreateSession", None,
                                       GLib.VariantType("(o)"), 0, 5000).unpack()[0]
        self.call("Start")
        self.key(KEY_LEFTSHIFT, True)  # the headless seat has a keyboard from now on
        self.key(KEY_LEFTSHIFT, False)
        # The pointer starts at the top left corner, on the shell's Activities button, where a
        # click opens or closes the overview: to the screen's middle, by way of the corner.
        self.move(-100000.0, -100000.0)
        self.move(SCREEN_WIDTH / 2, SCREEN_HEIGHT / 2)

    def call(self, method, value=None):
        self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", self.path, "org.gnome.Mutter.RemoteDesktop.Session",
                           method, value, None, 0, 5000)

    def move(self, dx, dy):
        self.call("NotifyPointerMotionRelative", GLib.Variant("(dd)", (dx, dy)))

    def key(self, code, down):
        self.call("NotifyKeyboardKeycode", GLib.Variant("(ub)", (code, down)))

    def hotkey(self):
        """Ctrl+Shift+Space, pressed and let go."""
        for code in (KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE):
            self.key(code, True)
        for code in (KEY_SPACE, KEY_LEFTSHIFT, KEY_LEFTCTRL):
            self.key(code, False)

    def click(self):
        """A left click near the screen's middle, where a new window opens."""
        self.move(1.0, 0.0)
        for down in (True, False):
            self.call("NotifyPointerButton", GLib.Variant("(ib)", (BTN_LEFT, down)))

    def stop(self):
        self.call("Stop")


def ibus_focused_context():
    """The input context IBus has in focus, as gdbus prints it."""
    address = subprocess.run(["ibus", "address"], capture_output=True, text=True).stdout.strip()
    return subprocess.run(["gdbus", "call", "--address", address, "--dest", "org.freedesktop.IBus",
                           "--object-path", "/org/freedesktop/IBus", "--method",
                           "org.freedesktop.DBus.Properties.Get", "org.freedesktop.IBus",
                           "CurrentInputContext"], capture_output=True, text=True).stdout.strip()


def ibus_serves_a_window():
    """Whether IBus has an application's input context in focus: not its own placeholder, the
    first context it makes. A window's context reaches IBus through the shell some time after
    the window has the focus."""
    answer = ibus_focused_context()
    return "InputContext_" in answer and "InputContext_1'" not in answer


def desktop_state():
    """What the shell and IBus had in focus, for a failure's message."""
    context = ibus_focused_context()
    overview = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                               "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Get",
                               "org.gnome.Shell", "OverviewActive"], capture_output=True, text=True).stdout.strip()
    shell_log = os.path.join(os.environ["HOME"], os.pardir, "gnome-shell.log")
    try:
        with open(shell_log, encoding="utf-8", errors="replace") as f:
            tail = f.readlines()[-15:]
    except OSError:
        tail = []
    return f"IBus focus {context}, overview {overview}; the shell's log ends:\n" + "".join(tail)


def gsettings(*args):
    return subprocess.run(["gsettings", *args], capture_output=True, text=True, check=True).stdout.strip()


class GnomeDictationTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillet-e2e-gnome-")
        self.microphone = TestMicrophone(os.path.join(self.work, "mic"))
        self.speech = os.path.join(self.work, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-w", self.speech, "hello quillet dictation"], check=True,
                       capture_output=True)
        self.host = subprocess.Popen([sys.executable, SNI_HOST, "serve"])
        wait_for_tray_host()
        self.media_keys = None
        self.grab_watch = None
        ibus = subprocess.run(["ibus", "address"], capture_output=True, text=True, check=True).stdout.strip()
        self.program_home = ProgramHome(os.path.join(self.work, "home"), PULSE_SERVER=self.microphone.pulse_server,
                                        IBUS_ADDRESS=ibus)
        self.env = self.program_home.env
        # The session's runtime folder, where the command GNOME runs finds the running program.
        self.env["XDG_RUNTIME_DIR"] = os.environ["XDG_RUNTIME_DIR"]
        self.server = SttServer()
        self.server.tokens = SCRIPTED_TOKENS
        os.makedirs(os.path.dirname(self.program_home.settings_path), exist_ok=True)
        with open(self.program_home.settings_path, "w", encoding="utf-8") as f:
            json.dump({"server_url": self.server.url, "auth_token": TOKEN, "language_hints": ["ko"]}, f)
        self.program = None
        self.window = None
        self.seat = MutterSeat()

    def tearDown(self):
        if self.window:
            self.window.close()
        self.seat.stop()
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        if self.media_keys:
            os.killpg(self.media_keys.pid, signal.SIGTERM)
            self.media_keys.wait()
        if self.grab_watch:
            self.grab_watch.terminate()
            self.grab_watch.wait()
        self.server.close()
        self.host.terminate()
        self.host.wait()
        self.microphone.stop()
        # Shown by ctest only when the suite fails.
        sys.stderr.write(f"app.log of {self.id()}:\n" + "\n".join(self.program_home.log_messages()) + "\n")
        shutil.rmtree(self.work, ignore_errors=True)

    def wait_for_log(self, message, count=1):
        wait_for(lambda: self.program_home.log_messages().count(message) >= count, what=f"log line {message!r}")

    def open_window(self):
        """A native Wayland window the user clicks into once it shows, out of the shell's overview
        (which the shell may open once more as its start-up ends)."""
        opened = threading.Event()

        def clicks():
            # Out of the overview, then a click, until the window has the focus. A loaded shell
            # may answer a round late (an error here): the next round tries again.
            while not opened.is_set():
                try:
                    self.seat.bus.call_sync("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                                            "Set", GLib.Variant("(ssv)", ("org.gnome.Shell", "OverviewActive",
                                                                          GLib.Variant("b", False))), None, 0, 5000)
                    self.seat.click()
                except GLib.Error as error:
                    sys.stderr.write(f"a click into the window failed: {error.message}\n")
                time.sleep(0.2)

        clicker = threading.Thread(target=clicks)
        clicker.start()
        try:
            self.window = TextWindow(dict(os.environ, GDK_BACKEND="wayland"))
        finally:
            opened.set()
            clicker.join()

    def start_program(self):
        """GNOME's media-keys daemon running, as in any GNOME session, then the program started and
        its GNOME shortcut written and taken up by the daemon; returns the log's lines so far."""
        self.media_keys = subprocess.Popen(["/usr/libexec/gsd-media-keys"], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, start_new_session=True)
        wait_for(lambda: subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.SettingsDaemon.MediaKeys",
                                         "--object-path", "/org/gnome/SettingsDaemon/MediaKeys", "--method",
                                         "org.freedesktop.DBus.Peer.Ping"], capture_output=True).returncode == 0,
                 what="GNOME's media-keys daemon")
        # The daemon asks the shell for each shortcut it takes up.
        grabs_path = os.path.join(self.work, "grabs")
        with open(grabs_path, "w") as grabs:
            self.grab_watch = subprocess.Popen(
                ["dbus-monitor", "--session",
                 "type='method_call',interface='org.gnome.Shell',member='GrabAccelerators',eavesdrop='true'"],
                stdout=grabs, stderr=subprocess.DEVNULL)

        self.program = subprocess.Popen([BINARY], env=self.env)
        wait_for(lambda: self.program_home.tray_items(), timeout=60, what="the tray icon (setup done)")
        messages = self.program_home.log_messages()
        self.assertIn("데스크톱: GNOME Wayland (입력기로 입력, X11 앱은 XWayland로)", messages)
        self.assertIn("핫키: GNOME 사용자 지정 단축키로 등록", messages)
        self.assertEqual(gsettings("get", MEDIA_KEYS, "custom-keybindings"), f"['{OUR_ENTRY}']")
        entry = f"{MEDIA_KEYS}.custom-keybinding:{OUR_ENTRY}"
        self.assertEqual(gsettings("get", entry, "binding"), "'<Control><Shift>space'")
        self.assertIn("quillet' --toggle", gsettings("get", entry, "command"))

        def taken_up():
            with open(grabs_path, encoding="utf-8", errors="replace") as grabs:
                return 'string "<Control><Shift>space"' in grabs.read()

        wait_for(taken_up, what="the running media-keys daemon to take the new shortcut up")
        return messages

    def dictate(self, while_typed=lambda: None, before=lambda: None):
        """A whole session started and ended by the hotkey into a native window; `before` runs just
        before the hotkey, `while_typed` once the text has arrived, before the session ends."""
        self.open_window()
        # The user has been working in the window: its input context is IBus's focus.
        wait_for(ibus_serves_a_window, what="the window's input context focused in IBus")
        before()
        self.seat.hotkey()
        self.wait_for_log("받아쓰기 시작")
        self.server.wait(lambda: self.server.connections and self.server.connections[0].config is not None,
                         what="the configuration frame")
        self.microphone.play(self.speech)
        connection = self.server.connections[0]
        self.server.wait(lambda: connection.tokens_sent_at is not None, what="speech at the server")
        try:
            wait_for(lambda: self.window.text() == EXPECTED_TEXT, what=f"{EXPECTED_TEXT!r} in the text field")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; {desktop_state()}") from None
        while_typed()
        self.seat.hotkey()
        self.wait_for_log("받아쓰기 종료(수동 토글)")
        self.server.wait(lambda: connection.end_marker, what="the end-of-audio marker")
        self.server.wait(lambda: connection.closed, what="the program to drop the connection")
        messages = self.program_home.log_messages()
        self.assertIn("입력기: IBus 입력기로 글자를 넣어요", messages)
        self.assertEqual(messages.count("단일 실행: 토글 요청"), 2)
        self.assertEqual(len(self.server.connections), 1)
        self.assertEqual(self.window.text(), EXPECTED_TEXT, "nothing typed twice after the stop")
        self.assertIsNone(self.program.poll(), "the program still runs")

    def test_the_gnome_shortcut_runs_a_whole_session_typed_through_ibus(self):
        messages = self.start_program()
        # No XWayland in this session: the indicator, which would take the focus, stays hidden.
        self.assertIn(INDICATOR_HIDDEN, messages)
        self.dictate()

    def test_with_xwayland_the_indicator_shows_without_taking_the_focus(self):
        self.assertIn("DISPLAY", os.environ, "run with the shell's XWayland (GNOME_XWAYLAND=1)")
        messages = self.start_program()
        self.assertNotIn(INDICATOR_HIDDEN, messages)
        desktop = Desktop()

        def shown():
            return [w for w in desktop.windows_titled("overlay") if desktop.is_viewable(w)]

        def while_typed():
            wait_for(shown, what="the indicator on XWayland")
            indicator = shown()[0]
            geometry = indicator.get_geometry()
            place = indicator.translate_coords(desktop.root, 0, 0)
            # translate_coords gives the root's origin in the window's coordinates.
            left, top = -place.x, -place.y
            self.assertGreater(left + geometry.width, SCREEN_WIDTH * 3 // 4, "at the top right")
            self.assertLess(top, SCREEN_HEIGHT // 4, "at the top right")
            # The native window kept the focus: its input context is still IBus's.
            self.assertTrue(ibus_serves_a_window(), "the window keeps the focus while the indicator shows")
            # And the shell shows it there, above what was on the screen before, once its page
            # has painted (on a loaded machine some time after the window is mapped).
            def painted():
                during = gnome_shot(os.path.join(self.work, "during.png"))
                return changed_share(shots["before"], during, left, top, geometry.width, geometry.height) > 0.3
            wait_for(painted, what="the indicator on the screen")

        shots = {}
        self.dictate(while_typed, before=lambda: shots.update(before=gnome_shot(os.path.join(self.work, "before.png"))))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args, rest = parser.parse_known_args()
    BINARY = os.path.abspath(args.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
