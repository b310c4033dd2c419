#!/usr/bin/python3
"""A minimal StatusNotifier tray host for tests, on the session bus.

  sni_host.py serve            own org.kde.StatusNotifierWatcher and accept items (runs until killed)
  sni_host.py items            print the registered items, one "service path" per line
  sni_host.py describe         print each item's Id, Title and menu labels as JSON
  sni_host.py click LABEL      activate the menu item with that label, as a tray host does on a click

Lets tests drive the real tray menu of the program under test through D-Bus.
"""
import json
import sys
import time

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def serve():
    items = []
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def on_call(connection, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # Items pass either a bus name or an object path (then the sender is the name).
            entry = f"{sender}{service}" if service.startswith("/") else f"{service}/StatusNotifierItem"
            if entry not in items:
                items.append(entry)
                connection.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                                       GLib.Variant("(s)", (entry,)))
        invocation.return_value(None)

    def on_get(connection, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_name_vanished(connection, sender, path, iface, signal, params):
        name, old, new = params.unpack()
        # The entry's own bus name, exactly: ":1.4" ending says nothing of ":1.42" (a program
        # that has just replaced one whose helper processes end after it).
        if not new:
            for entry in [e for e in items if e.split("/", 1)[0] == name]:
                items.remove(entry)

    bus.register_object(WATCHER_PATH, node.interfaces[0], on_call, on_get, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, on_name_vanished)
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()


def call(bus, name, path, iface, method, args, reply_type):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def registered_items(bus):
    reply = call(bus, WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")), "(v)")
    result = []
    for entry in reply.unpack()[0]:
        slash = entry.index("/")
        result.append((entry[:slash], entry[slash:]))
    return result


def item_property(bus, name, path, prop):
    reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", (ITEM_IFACE, prop)), "(v)")
    return reply.unpack()[0]


def menu_entries(bus, name, menu_path):
    reply = call(bus, name, menu_path, MENU_IFACE, "GetLayout",
                 GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    _, layout = reply.unpack()
    entries = []

    def walk(node):
        item_id, props, children = node
        if "label" in props:
            entries.append((item_id, props["label"].replace("_", "")))
        for child in children:
            walk(child)

    walk(layout)
    return entries


def describe(bus):
    out = []
    for name, path in registered_items(bus):
        menu_path = item_property(bus, name, path, "Menu")
        out.append({
            "id": item_property(bus, name, path, "Id"),
            "title": item_property(bus, name, path, "Title"),
            "icon_name": item_property(bus, name, path, "IconName"),
            "menu": [label for _, label in menu_entries(bus, name, menu_path)],
        })
    return out


def click(bus, label):
    for name, path in registered_items(bus):
        menu_path = item_property(bus, name, path, "Menu")
        # A host announces the menu is about to show before it sends events.
        call(bus, name, menu_path, MENU_IFACE, "AboutToShow", GLib.Variant("(i)", (0,)), None)
        for item_id, item_label in menu_entries(bus, name, menu_path):
            if item_label == label:
                try:
                    call(bus, name, menu_path, MENU_IFACE, "Event",
                         GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), int(time.time()))),
                         None)
                except GLib.Error as error:
                    # An item that quits the program may end it before the reply is sent.
                    if "NoReply" not in str(error) and "ServiceUnknown" not in str(error):
                        raise
                return True
    return False


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[1]
    if command == "serve":
        serve()
        return 0
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if command == "items":
        for name, path in registered_items(bus):
            print(name, path)
        return 0
    if command == "describe":
        print(json.dumps(describe(bus), ensure_ascii=False))
        return 0
    if command == "click" and len(argv) == 3:
        return 0 if click(bus, argv[2]) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
