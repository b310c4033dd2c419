#!/usr/bin/python3
"""Hidden windows of the running program given back and built again: the settings window (operated
through AT-SPI) with and without unsaved edits, and the indicator between sessions. The delay is
shortened through QUILLET_WINDOW_RELEASE_SECS.

A process of its own: the accessibility library does not survive a second test's bus in one process.
Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS of a private test desktop with a window manager
(tests/support/desktop.sh provides one). Usage: test_window_release.py --binary PATH [unittest args]
"""
import argparse
import os
import subprocess
import sys
import time
import unittest

import test_pages_in_program as pages
from gi.repository import Atspi
from program_home import wait_for
from test_app_shell import Desktop
from test_dictation import TextWindow

find, press = pages.find, pages.press
RELEASE_VARIABLE = pages.RELEASE_VARIABLE
RELEASE_SECONDS = pages.RELEASE_SECONDS


class WindowRelease(pages.ProgramPages):
    # Closing only hides: a hidden settings window holding unsaved edits keeps its page; once the
    # edits are undone or saved, it is given back after the delay, and comes back with the saved
    # settings when opened again.
    def test_hidden_settings_window_is_released_only_without_unsaved_edits(self):
        self.home.env[RELEASE_VARIABLE] = str(RELEASE_SECONDS)
        program = self.start([pages.BINARY], env=self.home.env)
        wait_for(self.home.tray_items, timeout=60, what="the tray icon")
        self.assertEqual(self.web_processes(program), [], "no web engine before a window is needed")

        field = self.open_hotkey_tab()
        saved = Atspi.Text.get_text(field, 0, -1)
        self.type_into(field, "Alt+J")
        self.close_settings()
        time.sleep(RELEASE_SECONDS + 3)
        self.assertEqual(self.releases("main"), 0, "unsaved edits keep the page")
        self.assertNotEqual(self.web_processes(program), [])
        field = self.open_hotkey_tab()
        self.assertEqual(Atspi.Text.get_text(field, 0, -1), "Alt+J", "the unsaved edit is still there")

        self.type_into(field, saved)  # undone: nothing left unsaved
        self.close_settings()
        wait_for(lambda: self.releases("main") == 1, timeout=RELEASE_SECONDS + 15, what="the release")
        wait_for(lambda: self.web_processes(program) == [], what="the web engine's processes to end")

        field = self.open_hotkey_tab()
        self.assertEqual(Atspi.Text.get_text(field, 0, -1), saved, "the page is back with the saved settings")
        self.type_into(field, "Alt+J")
        press(find("push button", "저장"))
        wait_for(lambda: self.settings().get("hotkey") == "Alt+J", what="the saved hotkey")
        wait_for(lambda: self.releases("main") == 2, timeout=RELEASE_SECONDS + 15,
                 what="the release of the window that hid itself after saving")
        field = self.open_hotkey_tab()
        self.assertEqual(Atspi.Text.get_text(field, 0, -1), "Alt+J")

    # The indicator is given back a while after a session ended and comes for the next one.
    def test_indicator_comes_back_for_the_next_session_after_its_release(self):
        self.home.env[RELEASE_VARIABLE] = str(RELEASE_SECONDS)
        program = self.start([pages.BINARY], env=self.home.env)
        wait_for(self.home.tray_items, timeout=60, what="the tray icon")
        window = TextWindow(self.home.env)
        self.addCleanup(window.close)
        desktop = Desktop()

        def indicator_shown():
            return any(desktop.is_viewable(w) for w in desktop.windows_titled("overlay"))

        for session in range(2):
            started = self.home.log_messages().count("받아쓰기 시작")
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+space"], env=self.home.env, check=True)
            wait_for(lambda: self.home.log_messages().count("받아쓰기 시작") > started, what="the session")
            wait_for(indicator_shown, what=f"the indicator of session {session + 1}")
            time.sleep(RELEASE_SECONDS + 1)
            self.assertEqual(self.releases("overlay"), session, "never released during a session")
            ended = self.home.log_messages().count("받아쓰기 종료(수동 토글)")
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+space"], env=self.home.env, check=True)
            wait_for(lambda: self.home.log_messages().count("받아쓰기 종료(수동 토글)") > ended, what="the end")
            wait_for(lambda: not indicator_shown(), what="the indicator to hide")
            wait_for(lambda: self.releases("overlay") == session + 1, timeout=RELEASE_SECONDS + 15,
                     what="the indicator's release")
            wait_for(lambda: self.web_processes(program) == [], what="the web engine's processes to end")



if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    options, rest = parser.parse_known_args()
    pages.BINARY = os.path.abspath(options.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
