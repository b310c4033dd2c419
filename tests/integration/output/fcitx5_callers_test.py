#!/usr/bin/python3
"""Who may type through Quillet's fcitx5 addon: a program named in the user's settings file or in
the system's (XDG_CONFIG_DIRS, as the package installs it), and nothing else.

Run under tests/support/input_method.sh fcitx5, which names this interpreter in the user's file;
the test's XDG_CONFIG_DIRS names dbus-send in the system's.
"""
import subprocess
import sys
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

DESTINATION, PATH, INTERFACE = "org.fcitx.Fcitx5", "/io/quillet/Typing", "io.quillet.Typing1"


class Callers(unittest.TestCase):
    def test_program_in_the_users_file_is_answered(self):
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        reply = bus.call_sync(DESTINATION, PATH, INTERFACE, "Ready", None, GLib.VariantType("(b)"),
                              Gio.DBusCallFlags.NONE, 5000)
        self.assertIsInstance(reply.unpack()[0], bool)

    def test_programs_by_settings_file(self):
        # (caller, command, answered): the system's file names dbus-send, no file names gdbus.
        cases = [
            ("dbus-send", ["dbus-send", "--session", "--print-reply", f"--dest={DESTINATION}", PATH,
                           f"{INTERFACE}.Ready"], True),
            ("gdbus", ["gdbus", "call", "--session", "--dest", DESTINATION, "--object-path", PATH,
                       "--method", f"{INTERFACE}.Ready"], False),
        ]
        for caller, command, answered in cases:
            with self.subTest(caller=caller):
                run = subprocess.run(command, capture_output=True, text=True, timeout=20)
                if answered:
                    self.assertEqual(run.returncode, 0, run.stderr)
                else:
                    self.assertNotEqual(run.returncode, 0, run.stdout)
                    self.assertIn("AccessDenied", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
