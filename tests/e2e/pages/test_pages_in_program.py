#!/usr/bin/python3
"""The pages in the running program: the settings window is found and operated through AT-SPI (its
controls have roles and names), the hotkey is changed and saved, the settings file holds it and the
new key combination starts a dictation; the indicator's wheel changes the saved opacity.

Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS of a private test desktop with a window manager
(tests/support/desktop.sh provides one). Usage: test_pages_in_program.py --binary PATH [unittest args]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(TESTS, "e2e", "dictation"))
sys.path.insert(0, os.path.join(TESTS, "e2e", "app"))
sys.path.insert(0, os.path.join(TESTS, "support"))
from program_home import SNI_HOST, ProgramHome, TestMicrophone, wait_for, wait_for_tray_host  # noqa: E402
from stt_server import SttServer  # noqa: E402
from test_app_shell import Desktop  # noqa: E402
from test_dictation import TextWindow  # noqa: E402

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
SETTINGS_TITLE = "퀼렛 설정"
RELEASE_VARIABLE = "QUILLET_WINDOW_RELEASE_SECS"
RELEASE_SECONDS = 2
BINARY = None


def nodes(node, depth=0):
    """Every accessible below `node`, depth first."""
    try:
        count = node.get_child_count()
    except Exception:  # noqa: BLE001 - a node can vanish while the page changes
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except Exception:  # noqa: BLE001 - an application can leave the bus while it is walked
            continue
        if child is None:
            continue
        yield child
        if depth < 60:
            yield from nodes(child, depth + 1)


def find(role, name=None, where=None):
    for node in nodes(where or Atspi.get_desktop(0)):
        try:
            if node.get_role_name() == role and (name is None or node.get_name() == name):
                return node
        except Exception:  # noqa: BLE001
            continue
    return None


def press(node):
    action = node.get_action_iface()
    for index in range(action.get_n_actions()):
        if action.get_action_name(index) in ("click", "press", "activate", "jump"):
            return action.do_action(index)
    return action.do_action(0)


class ProgramPages(unittest.TestCase):
    """A private home, tray host, microphone and speech server per test, and helpers for the settings page."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillet-e2e-pages-")
        self.processes = []
        if os.path.exists(BUS_LAUNCHER):
            self.start([BUS_LAUNCHER, "--launch-immediately"])
        self.start([sys.executable, SNI_HOST, "serve"])
        wait_for_tray_host()
        self.microphone = TestMicrophone(os.path.join(self.work, "mic"))
        self.server = SttServer()
        self.server.mode = "greet"
        self.server.tokens = []
        self.home = ProgramHome(os.path.join(self.work, "home"), PULSE_SERVER=self.microphone.pulse_server,
                                GTK_A11Y="atspi")
        os.makedirs(os.path.dirname(self.home.settings_path), exist_ok=True)
        with open(self.home.settings_path, "w", encoding="utf-8") as f:
            json.dump({"server_url": self.server.url, "auth_token": "pages-token", "language_hints": ["ko"]}, f)

    def tearDown(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
        self.microphone.stop()
        self.server.close()
        sys.stderr.write(f"app.log of {self.id()}:\n" + "\n".join(self.home.log_messages()) + "\n")
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def settings(self):
        with open(self.home.settings_path, encoding="utf-8") as f:
            return json.load(f)

    def web_processes(self, program):
        """The web engine's processes below the program."""
        found, queue = [], [program.pid]
        while queue:
            parent = queue.pop()
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        name, rest = f.read().rsplit(")", 1)
                except OSError:
                    continue
                if int(rest.split()[1]) == parent:
                    queue.append(int(entry))
                    if "(WebKit" in name:
                        found.append(int(entry))
        return found

    def hotkey_field(self):
        return wait_for(lambda: next((n for n in nodes(Atspi.get_desktop(0)) if n.get_role_name() == "entry"
                                      and n.get_text_iface() is not None
                                      and "+" in Atspi.Text.get_text(n, 0, -1)), None),
                        timeout=30, what="the hotkey field")

    def open_hotkey_tab(self):
        subprocess.run([BINARY, "--settings"], env=self.home.env, timeout=20, check=True)
        desktop = Desktop()
        wait_for(lambda: any(desktop.is_viewable(w) for w in desktop.windows_titled(SETTINGS_TITLE)),
                 what="the settings window")
        press(wait_for(lambda: find("page tab", "단축키"), timeout=30, what="the 단축키 tab over AT-SPI"))
        return self.hotkey_field()

    def type_into(self, field, text):
        Atspi.Component.grab_focus(field)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], env=self.home.env, check=True)
        subprocess.run(["xdotool", "type", "--clearmodifiers", text], env=self.home.env, check=True)
        wait_for(lambda: Atspi.Text.get_text(field, 0, -1) == text, what=f"{text!r} in the field")

    def close_settings(self):
        desktop = Desktop()
        for window in desktop.windows_titled(SETTINGS_TITLE):
            desktop.request_close(window)
        wait_for(lambda: not any(desktop.is_viewable(w) for w in desktop.windows_titled(SETTINGS_TITLE)),
                 what="the settings window to hide")

    def releases(self, label):
        return self.home.log_messages().count(f"숨긴 창 해제: {label}")

class PagesInProgram(ProgramPages):
    def test_change_the_hotkey_save_and_use_it_then_wheel_the_indicator(self):
        self.start([BINARY], env=self.home.env)
        wait_for(self.home.tray_items, timeout=60, what="the tray icon")
        subprocess.run([BINARY, "--settings"], env=self.home.env, timeout=20, check=True)

        tab = wait_for(lambda: find("page tab", "단축키"), timeout=30, what="the 단축키 tab over AT-SPI")
        press(tab)
        field = wait_for(lambda: next((n for n in nodes(Atspi.get_desktop(0)) if n.get_role_name() == "entry"
                                       and n.get_text_iface() is not None
                                       and "CmdOrCtrl" in Atspi.Text.get_text(n, 0, -1)), None),
                         what="the hotkey field")
        Atspi.Component.grab_focus(field)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], env=self.home.env, check=True)
        subprocess.run(["xdotool", "type", "--clearmodifiers", "Alt+K"], env=self.home.env, check=True)
        wait_for(lambda: Atspi.Text.get_text(field, 0, -1) == "Alt+K", what="the typed hotkey")
        press(find("push button", "저장"))
        wait_for(lambda: self.settings().get("hotkey") == "Alt+K", what="the saved hotkey")
        self.assertEqual(self.settings()["auth_token"], "pages-token", "a save keeps the token")

        # The new combination starts a dictation; the old one no longer does.
        window = TextWindow(self.home.env)
        self.addCleanup(window.close)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+space"], env=self.home.env, check=True)
        time.sleep(0.7)
        self.assertNotIn("받아쓰기 시작", self.home.log_messages())
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+k"], env=self.home.env, check=True)
        wait_for(lambda: "받아쓰기 시작" in self.home.log_messages(), what="a dictation started by Alt+K")
        self.server.wait(lambda: self.server.connections, what="the speech connection")

        # The wheel over the indicator (top right of the screen) makes it more opaque. Its page
        # may still be loading when the dictation starts (seen on a loaded machine): its
        # button shows it has loaded, and a wheel that came too early is wheeled again, as a
        # user would.
        wait_for(lambda: find("push button", "설정 열기"), what="the indicator's page")
        before = self.settings().get("indicator_opacity", 30)
        for attempt in range(4):
            for x in (1000, 1080, 1100):
                subprocess.run(["xdotool", "mousemove", str(x), "60"], env=self.home.env, check=True)
                time.sleep(0.2)  # the page takes the wheel once the pointer has entered and moved
            subprocess.run(["xdotool", "click", "--delay", "200", "--repeat", "2", "4"], env=self.home.env, check=True)
            try:
                wait_for(lambda: self.settings().get("indicator_opacity", 30) > before, timeout=5,
                         what="the wheeled opacity")
                break
            except AssertionError:
                if attempt == 3:
                    raise
            subprocess.run(["xdotool", "mousemove", "500", "400"], env=self.home.env, check=True)
        time.sleep(0.6)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+k"], env=self.home.env, check=True)
        wait_for(lambda: "받아쓰기 종료(수동 토글)" in self.home.log_messages(), what="the dictation to end")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    options, rest = parser.parse_known_args()
    BINARY = os.path.abspath(options.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
