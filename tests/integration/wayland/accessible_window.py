#!/usr/bin/python3
"""A GTK window with one text entry and its accessibility bridge on, driven on stdin.

    accessible_window.py APP_ID TEXT

Prints "ready" once the window has the keyboard focus, then answers each command with "ok":
    select START END   select characters START..END of the entry
    quit
"""
import os
import sys

os.environ.pop("NO_AT_BRIDGE", None)

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    app_id, text = sys.argv[1:3]
    GLib.set_prgname(app_id)
    window = Gtk.Window(title=app_id)
    entry = Gtk.Entry()
    entry.set_text(text)
    window.add(entry)
    announced = []

    def announce(*_):
        if window.is_active() and not announced:
            announced.append(True)
            print("ready", flush=True)

    window.connect("notify::is-active", announce)
    window.connect("destroy", Gtk.main_quit)

    def on_command(channel, _condition):
        line = channel.readline()
        if not line or line.strip() == "quit":
            Gtk.main_quit()
            return False
        words = line.split()
        if words[0] == "select":
            entry.grab_focus()
            entry.select_region(int(words[1]), int(words[2]))
            Gdk.Display.get_default().sync()
            print("ok", flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
