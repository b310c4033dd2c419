#!/usr/bin/python3
"""A GTK window for the desktop tests, driven line by line on stdin.

    test_window.py INSTANCE CLASS TEXT [ICON_SIZE:RRGGBB ...]

Prints "ready XID PID" once the window is mapped, then answers each command with "ok":
    select START END   focus the text field and select characters START..END
    await-active       answer once the window has the keyboard focus
    quit
"""
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402


def icon(desc):
    size, colour = desc.split(":")
    pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, int(size), int(size))
    pixbuf.fill((int(colour, 16) << 8) | 0xFF)
    return pixbuf


def main():
    instance, class_name, text = sys.argv[1:4]
    GLib.set_prgname(instance)
    Gdk.set_program_class(class_name)
    window = Gtk.Window(title=class_name)
    window.set_default_size(320, 80)
    icons = [icon(desc) for desc in sys.argv[4:]]
    if icons:
        window.set_icon_list(icons)
    entry = Gtk.Entry()
    entry.set_text(text)
    window.add(entry)

    def announce(*_):
        xid = window.get_window().get_xid()
        print(f"ready {xid} {os.getpid()}", flush=True)
        return False

    window.connect("map-event", announce)
    window.connect("destroy", Gtk.main_quit)

    def answer():
        # The requests made so far (selection ownership) reach the server before the answer.
        Gdk.Display.get_default().sync()
        print("ok", flush=True)

    def on_command(channel, _condition):
        line = channel.readline()
        if not line:
            Gtk.main_quit()
            return False
        words = line.split()
        if words[0] == "select":
            entry.grab_focus()
            entry.select_region(int(words[1]), int(words[2]))
        elif words[0] == "await-active":
            if not window.is_active():
                def on_active(*_):
                    if window.is_active():
                        window.disconnect(handler)
                        answer()
                handler = window.connect("notify::is-active", on_active)
                return True
        elif words[0] == "quit":
            Gtk.main_quit()
            return False
        answer()
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_command)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
