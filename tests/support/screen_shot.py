"""The composed screen of a test desktop as the user sees it, through the desktop's own screenshot
interface: GNOME Shell's (which answers only callers that own one of a few names) and KWin's (which
answers any caller when started with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1)."""

import os

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402


class Shot:
    """Pixels of 4 bytes each, row by row; only compared with another shot of the same desktop."""

    def __init__(self, width, height, stride, pixels):
        self.width, self.height, self.stride, self.pixels = width, height, stride, pixels

    def pixel(self, x, y):
        start = y * self.stride + x * 4
        return self.pixels[start:start + 4]


def gnome_shot(path):
    """The whole screen of the GNOME session, written to `path` (PNG) and read back."""
    bus = Gio.DBusConnection.new_for_address_sync(
        os.environ["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    try:
        # The name of GNOME's own screenshot tool, one the shell lets take shots.
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", ("org.gnome.Screenshot", 4)), None, 0, 5000)
        done, written = bus.call_sync("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                      "org.gnome.Shell.Screenshot", "Screenshot",
                                      GLib.Variant("(bbs)", (False, False, path)), GLib.VariantType("(bs)"), 0,
                                      20000).unpack()
    finally:
        bus.close_sync(None)
    assert done, "the shell took no screenshot"
    image = GdkPixbuf.Pixbuf.new_from_file(written)
    if not image.get_has_alpha():
        image = image.add_alpha(False, 0, 0, 0)
    return Shot(image.get_width(), image.get_height(), image.get_rowstride(), image.get_pixels())


def kwin_shot(width, height):
    """The screen of the KWin session from its top left corner (raw pixels through a pipe)."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    reader, writer = os.pipe()
    descriptors = Gio.UnixFDList.new_from_array([writer])  # the list owns the writing end
    try:
        reply, _ = bus.call_with_unix_fd_list_sync(
            "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
            GLib.Variant("(iiuua{sv}h)", (0, 0, width, height, {}, 0)), GLib.VariantType("(a{sv})"), 0, 20000,
            descriptors, None)
    except BaseException:
        os.close(reader)
        raise
    finally:
        del descriptors  # closes the writing end: the pipe ends where KWin's copy ends
    info = reply.unpack()[0]
    chunks = []
    with os.fdopen(reader, "rb") as pipe:
        while chunk := pipe.read(1 << 20):
            chunks.append(chunk)
    return Shot(info["width"], info["height"], info["stride"], b"".join(chunks))


def changed_share(before, after, x, y, width, height):
    """The share of the pixels in a rectangle that differ between two shots."""
    x0, y0 = max(x, 0), max(y, 0)
    x1, y1 = min(x + width, before.width, after.width), min(y + height, before.height, after.height)
    if x1 <= x0 or y1 <= y0:
        return 0.0
    changed = sum(before.pixel(px, py) != after.pixel(px, py) for py in range(y0, y1) for px in range(x0, x1))
    return changed / ((x1 - x0) * (y1 - y0))
