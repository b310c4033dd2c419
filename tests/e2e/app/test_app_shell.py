#!/usr/bin/python3
"""The real program on a test desktop: first run, single instance, window closing, tray menu, quit.

Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS of a private test desktop with a window manager
(tests/support/desktop.sh provides one). Usage: test_app_shell.py --binary PATH [unittest args]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from Xlib import X, display, protocol

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_home import SNI_HOST, ProgramHome, wait_for, wait_for_tray_host  # noqa: E402

BINARY = None
SETTINGS_TITLE = "퀼렛 설정"
LOG_LINE = re.compile(r"^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] .*$")


class Desktop:
    """Queries and drives top-level windows through the X server."""

    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        self.net_wm_name = self.display.intern_atom("_NET_WM_NAME")
        self.utf8 = self.display.intern_atom("UTF8_STRING")
        self.wm_protocols = self.display.intern_atom("WM_PROTOCOLS")
        self.wm_delete = self.display.intern_atom("WM_DELETE_WINDOW")

    def _title(self, window):
        try:
            prop = window.get_full_property(self.net_wm_name, self.utf8)
            if prop:
                return prop.value.decode("utf-8", "replace")
            name = window.get_wm_name()
            return name if isinstance(name, str) else None
        except Exception:
            return None

    def _walk(self, window):
        try:
            children = window.query_tree().children
        except Exception:
            return
        for child in children:
            yield child
            yield from self._walk(child)

    def windows_titled(self, title):
        self.display.sync()
        return [w for w in self._walk(self.root) if self._title(w) == title]

    def is_viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except Exception:
            return False

    def size(self, window):
        geometry = window.get_geometry()
        return geometry.width, geometry.height

    def size_hints(self, window):
        hints = window.get_wm_normal_hints()
        return (hints.min_width, hints.min_height), (hints.max_width, hints.max_height)

    def request_close(self, window):
        event = protocol.event.ClientMessage(window=window, client_type=self.wm_protocols,
                                             data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.display.flush()


class ProgramHarness(unittest.TestCase):
    """A fresh home per test and the program's processes, windows, tray and log."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="quillet-e2e-")
        self.program_home = ProgramHome(self.home)
        self.env = self.program_home.env
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    # -- helpers ---------------------------------------------------------------------------
    def start(self, *args):
        process = subprocess.Popen([BINARY, *args], env=self.env)
        self.processes.append(process)
        return process

    def write_settings(self, folder="quillet"):
        path = os.path.join(self.home, "config", folder)
        os.makedirs(path)
        with open(os.path.join(path, "config.json"), "w") as f:
            f.write("{}")

    def log_lines(self):
        return self.program_home.log_lines()

    def log_messages(self):
        return self.program_home.log_messages()

    def tray(self):
        return self.program_home.tray_items()

    def wait_for_tray(self):
        return wait_for(self.tray, what="the tray icon")[0]

    def click_tray(self, label):
        self.assertTrue(self.program_home.click_tray(label), f"no tray menu item {label!r}")

    def settings_windows(self):
        return self.desktop.windows_titled(SETTINGS_TITLE)

    def visible_settings_window(self):
        return [w for w in self.settings_windows() if self.desktop.is_viewable(w)]

    def assert_log_format(self):
        for line in self.log_lines():
            self.assertRegex(line, LOG_LINE)

class AppShellTest(ProgramHarness):
    """With a test tray host on the session bus."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.host = subprocess.Popen([sys.executable, SNI_HOST, "serve"])
        wait_for_tray_host()

    @classmethod
    def tearDownClass(cls):
        cls.host.terminate()
        cls.host.wait()

    # -- tests -----------------------------------------------------------------------------
    def test_first_run_window_close_tray_second_launch_and_quit(self):
        app = self.start()
        window = wait_for(self.visible_settings_window, what="the first-run settings window")[0]
        self.assertEqual(self.desktop.size(window), (560, 800))
        self.assertEqual(self.desktop.size_hints(window), ((560, 800), (560, 800)), "must not be resizable")

        tray = self.wait_for_tray()
        self.assertEqual(tray["title"], "퀼렛")
        self.assertEqual(tray["menu"], ["설정", "종료"])
        self.assertFalse(any(m.startswith("설정 창") for m in self.log_messages()),
                         "the first-run window is created silently")

        # Closing hides the window; the process and the window stay.
        self.desktop.request_close(window)
        wait_for(lambda: not self.visible_settings_window(), what="the window to hide")
        self.assertEqual(len(self.settings_windows()), 1)
        self.assertIsNone(app.poll())

        # "설정" from the tray brings the same window back.
        self.click_tray("설정")
        wait_for(self.visible_settings_window, what="the window to come back")
        wait_for(lambda: "설정 창: 기존 창 앞으로" in self.log_messages(), what="the log line")
        messages = self.log_messages()
        self.assertLess(messages.index("트레이: 설정 열기 요청"), messages.index("설정 창: 기존 창 앞으로"))
        self.assertEqual(len(self.settings_windows()), 1)

        # A second launch hands over and ends; the first shows its window.
        self.desktop.request_close(self.visible_settings_window()[0])
        wait_for(lambda: not self.visible_settings_window(), what="the window to hide")
        second = self.start()
        self.assertEqual(second.wait(timeout=20), 0)
        wait_for(self.visible_settings_window, what="the window after a second launch")
        self.assertIn("단일 실행: 두 번째 실행 감지 — 설정창 열기", self.log_messages())
        self.assertEqual(len(self.tray()), 1, "one tray icon only")

        # "종료" ends the process with code 0.
        self.click_tray("종료")
        self.assertEqual(app.wait(timeout=20), 0)
        self.assert_log_format()

    def assert_no_window_at_start(self, folder):
        self.write_settings(folder)
        app = self.start()
        self.wait_for_tray()
        # The first-run window would be created during setup, before the tray registers.
        self.assertEqual(self.settings_windows(), [])
        self.click_tray("종료")
        self.assertEqual(app.wait(timeout=20), 0)

    def test_existing_settings_file_means_no_window_at_start(self):
        self.assert_no_window_at_start("quillet")

    def test_legacy_settings_file_counts_as_present(self):
        self.assert_no_window_at_start("quillvox")

    def test_settings_flag_opens_the_window_of_the_running_instance(self):
        self.write_settings()
        app = self.start()
        self.wait_for_tray()
        self.assertEqual(self.settings_windows(), [])
        self.assertEqual(self.start("--settings").wait(timeout=20), 0)
        wait_for(self.visible_settings_window, what="the settings window")
        self.assertIn("설정 창: 새로 생성", self.log_messages())
        self.click_tray("종료")
        self.assertEqual(app.wait(timeout=20), 0)


class NoTrayHostTest(ProgramHarness):
    """Runs after AppShellTest has stopped its tray host (unittest runs class by class, by name)."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()

    def test_missing_tray_host_is_logged_and_settings_stay_reachable(self):
        self.write_settings()
        app = self.start("--settings")
        wait_for(self.visible_settings_window, what="the settings window asked for at start")
        wait_for(lambda: any(m.startswith("트레이: 아이콘을 보여 줄 트레이가 없음") for m in self.log_messages()),
                 what="the missing tray host line")
        app.terminate()
        app.wait(timeout=20)



if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    options, rest = parser.parse_known_args()
    BINARY = os.path.abspath(options.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
