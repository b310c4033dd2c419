#!/usr/bin/python3
"""A small window with one multi-line text field, driven over stdin/stdout by a test.

Commands (one per line):  "focus" -> clears the field, activates the window, replies when it
has the keyboard focus;  "text" -> lets the window handle every event the X server holds for
it, then replies with the field's text ("text-now" is the same);  "quiet-text" -> the same once the text has not changed
for half a second (an input method commits on a connection of its own);  "preedit TEXT" -> what the
input method composes, once it composes TEXT (or after 10 s);  "quit".
Replies are one JSON line each: {"ready": true} at start, {"focused": true}, {"text": "..."}.
"""
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

TITLE = os.environ.get("TEXT_WINDOW_TITLE", "quillet typing target")


def reply(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class TextWindow:
    def __init__(self):
        self.window = Gtk.Window(title=TITLE)
        self.window.set_default_size(640, 400)
        self.view = Gtk.TextView()
        self.view.set_accepts_tab(True)
        scroller = Gtk.ScrolledWindow()
        scroller.add(self.view)
        self.window.add(scroller)
        self.window.connect("destroy", Gtk.main_quit)
        self.window.connect("notify::is-active", lambda *_: self.report_focus())
        self.waiting_for_focus = False
        self.window.show_all()
        GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, self.on_command)

    def has_focus(self):
        return self.window.is_active() and self.view.has_focus()

    def report_focus(self):
        if self.waiting_for_focus and self.has_focus():
            self.waiting_for_focus = False
            reply({"focused": True})

    def settle(self):
        # A round trip makes the server hand over every event it already queued for us.
        display = Gdk.Display.get_default()
        display.sync()
        while Gtk.events_pending():
            Gtk.main_iteration_do(False)

    def on_command(self, _fd, condition):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        command = line.strip()
        if command == "focus":
            self.view.get_buffer().set_text("")
            self.waiting_for_focus = True
            self.window.present_with_time(Gdk.CURRENT_TIME)
            self.view.grab_focus()
            self.report_focus()
        elif command in ("text", "text-now"):
            self.settle()
            buffer = self.view.get_buffer()
            reply({"text": buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)})
        elif command.startswith("preedit "):
            self.reply_when_composing(command[len("preedit "):])
        elif command == "quiet-text":
            self.settle()
            self.reply_when_quiet()
        elif command == "quit":
            Gtk.main_quit()
            return False
        return True

    def reply_when_composing(self, expected, limit_ms=10000):
        """Replies with what the input method composes once it composes `expected`."""
        def report(_view, preedit):
            if preedit == expected:
                finish(preedit)

        def finish(preedit):
            self.view.disconnect(handler)
            GLib.source_remove(timer)
            reply({"preedit": preedit})
            return False

        handler = self.view.connect("preedit-changed", report)
        timer = GLib.timeout_add(limit_ms, lambda: finish(""))

    def reply_when_quiet(self, quiet_ms=500):
        buffer = self.view.get_buffer()
        timer = [0]

        def done():
            buffer.disconnect(handler)
            reply({"text": buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)})
            return False

        def changed(_buffer):
            GLib.source_remove(timer[0])
            timer[0] = GLib.timeout_add(quiet_ms, done)

        handler = buffer.connect("changed", changed)
        timer[0] = GLib.timeout_add(quiet_ms, done)


def main():
    # The application id a Wayland compositor lists the window under.
    if os.environ.get("TEXT_WINDOW_APP_ID"):
        GLib.set_prgname(os.environ["TEXT_WINDOW_APP_ID"])
    TextWindow()
    reply({"ready": True})
    Gtk.main()


if __name__ == "__main__":
    main()
