#!/usr/bin/python3
"""A desktop portal on the session bus that offers GlobalShortcuts and nothing else.

Prints one JSON line per event: {"ready": true} once the name is owned,
{"bound": {"id": ..., "trigger": ...}} for each bound shortcut. Reads commands from stdin:
"press" emits Activated and "release" Deactivated for the last bound shortcut; "quit".
"""
import json
import os
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.GlobalShortcuts"


def reply(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class Portal:
    def __init__(self, bus):
        self.bus = bus
        self.bound = None
        self.pending = ""

    def request_path(self, sender, token):
        return "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)

    def respond(self, sender, path, results):
        # The answer follows the method's return, as a real portal's does.
        def send():
            self.bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                                 GLib.Variant("(ua{sv})", (0, results)))
            return False
        GLib.idle_add(send)

    def on_call(self, bus, sender, path, interface, method, parameters, invocation):
        if method == "CreateSession":
            options = parameters.unpack()[0]
            session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"),
                                            options["session_handle_token"])
            request = self.request_path(sender, options["handle_token"])
            invocation.return_value(GLib.Variant("(o)", (request,)))
            self.respond(sender, request, {"session_handle": GLib.Variant("s", session)})
        elif method == "BindShortcuts":
            session, shortcuts, _parent, options = parameters.unpack()
            request = self.request_path(sender, options["handle_token"])
            invocation.return_value(GLib.Variant("(o)", (request,)))
            for shortcut_id, properties in shortcuts:
                self.bound = (sender, session, shortcut_id)
                reply({"bound": {"id": shortcut_id, "trigger": properties.get("preferred_trigger", "")}})
            self.respond(sender, request, {})

    def on_get(self, bus, sender, path, interface, name):
        return GLib.Variant("u", 1)

    def on_command(self, fd, _condition):
        # Several commands may arrive in one read.
        data = os.read(fd, 4096)
        if not data:
            loop.quit()
            return False
        self.pending += data.decode()
        while "\n" in self.pending:
            command, self.pending = self.pending.split("\n", 1)
            if command == "quit":
                loop.quit()
                return False
            if self.bound and command in ("press", "release"):
                sender, session, shortcut_id = self.bound
                signal = "Activated" if command == "press" else "Deactivated"
                self.bus.emit_signal(sender, PATH, INTERFACE, signal,
                                     GLib.Variant("(osta{sv})", (session, shortcut_id, 0, {})))
                self.bus.flush_sync(None)
        return True


loop = GLib.MainLoop()


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    portal = Portal(bus)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(PATH, node.interfaces[0], portal.on_call, portal.on_get, None)

    def acquired(*_):
        reply({"ready": True})

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lambda *_: loop.quit())
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, portal.on_command)
    loop.run()


if __name__ == "__main__":
    main()
