#!/usr/bin/python3
"""Renders ui/index.html in WebKitGTK with a stand-in bridge, one PNG per scene.

Every character a scene shows must have a glyph in an installed font: one that none has would be
drawn as a missing-glyph box, so the scene's picture is removed and the run fails, naming it.

Usage: render_pages.py UI_FOLDER OUT_FOLDER (needs DISPLAY; scripts/screenshots provides one)."""
import bisect
import json
import os
import subprocess
import sys
import unicodedata

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

UI, OUT = sys.argv[1], sys.argv[2]
ACCOUNT = json.dumps({"email": "jiwoo@example.com", "sub": "107353926510284716613"})
RECORD = {"server_url": "https://api.quillet.app", "auth_token": "", "language": "ko",
          "language_hints": ["ko", "en"], "language_hints_strict": False, "purpose": "development",
          "context_general": [], "hotkey": "CmdOrCtrl+Shift+Space",
          "terms": ["김지우", "Tylenol", "퀼렛", "Kubernetes"], "show_indicator": True, "indicator_opacity": 90,
          "llm": {"enabled": False, "instruction": ""}}
APP = {"app_name": "텍스트 편집기", "app_icon": None, "opacity": 100}
NOTES = ["무음 자동 종료가 더 안정적으로 동작해요", "설정 창에서 저장하면 자동으로 닫혀요", "인디케이터가 더 가볍고 선명해졌어요"]

# The bridge's contract with canned replies; events are fired from the scene's script.
BRIDGE = """
(() => {
  const replies = %s;
  const listeners = {};
  window.__fire = (e, p) => (listeners[e] || []).forEach((h) => h(p));
  window.quillet = {
    platform: 'linux',
    invoke: (c) => c in replies ? Promise.resolve(replies[c]) : Promise.reject('unknown command `' + c + '`'),
    listen: (e, h) => { (listeners[e] = listeners[e] || []).push(h); return () => {}; },
    emit: () => Promise.resolve(null),
    window: {hide: () => Promise.resolve(), setSize: (w, h) => { window.__size = [w, h]; return Promise.resolve(); },
             onMoved: () => () => {}},
    app: {version: () => Promise.resolve('0.9.15')},
    permissions: {request: () => Promise.resolve(true)},
  };
})();
"""

# Every character of the text the page shows (text nodes of elements with a box, the values and
# placeholders of fields, generated ::before/::after text), as one JSON string.
SHOWN_TEXT = """
(() => {
  const chars = new Set();
  const add = (text) => { for (const c of text || '') chars.add(c); };
  const shown = (el) => el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (shown(node.parentElement)) add(node.data);
  }
  for (const el of document.querySelectorAll('*')) {
    if (!shown(el)) continue;
    if (el.matches('input:not([type=checkbox]):not([type=radio]), textarea')) add(el.value || el.placeholder);
    for (const pseudo of ['::before', '::after']) {
      const content = getComputedStyle(el, pseudo).content;
      if (content && content.startsWith('"')) add(JSON.parse(content));
    }
  }
  return JSON.stringify([...chars].join(''));
})()
"""


def font_coverage():
    """The code points some installed font has a glyph for, as sorted (first, last) ranges."""
    listing = subprocess.run(["fc-list", "--format", "%{charset}\\n"], capture_output=True, text=True,
                             check=True).stdout
    ranges = []
    for word in listing.split():
        first, _, last = word.partition("-")
        ranges.append((int(first, 16), int(last or first, 16)))
    merged = []
    for first, last in sorted(ranges):
        if merged and first <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(merged[-1][1], last))
        else:
            merged.append((first, last))
    return merged


COVERAGE = font_coverage()
STARTS = [first for first, _ in COVERAGE]


def has_glyph(char):
    # Spaces, controls, joiners and variation selectors draw nothing of their own.
    if unicodedata.category(char) in ("Zs", "Zl", "Zp", "Cc", "Cf") or 0xFE00 <= ord(char) <= 0xFE0F:
        return True
    at = bisect.bisect_right(STARTS, ord(char)) - 1
    return at >= 0 and COVERAGE[at][0] <= ord(char) <= COVERAGE[at][1]


SETTINGS = [
    ("settings-general-signed-out", {"get_config": RECORD}, "", None),
    ("settings-general-signed-in", {"get_config": dict(RECORD, auth_token="t"), "check_connection": ACCOUNT}, "", None),
    ("settings-indicator", {"get_config": RECORD}, "document.querySelector('[data-tab=indicator]').click()", None),
    ("settings-hotkey", {"get_config": RECORD}, "document.querySelector('[data-tab=hotkey]').click()", None),
]
OVERLAY_BASE = {"get_overlay_state": APP, "get_overlay_notice": None, "get_update_state": None, "get_notices": None}
OVERLAY = [
    ("indicator-listening", OVERLAY_BASE, "__fire('audio_level', 0.16)", None),
    ("indicator-countdown", OVERLAY_BASE,
     "__fire('audio_level', 0.02); __fire('overlay_silence', {state: 'counting', seconds_left: 7})", None),
    ("indicator-notice", OVERLAY_BASE,
     "__fire('overlay_notice', {text: '로그인이 필요해요. 설정에서 Google로 로그인해 주세요.', action: 'open_settings'})", None),
    ("indicator-update", dict(OVERLAY_BASE, get_update_state={
        "state": "available", "version": "v0.9.16", "size_mb": 43.7, "notes": NOTES}),
     "__fire('audio_level', 0.1); document.getElementById('upd_tab').click()", True),
]


class Renderer:
    def __init__(self):
        self.window = Gtk.OffscreenWindow()
        self.view = None
        self.scenes = [(n, r, s, False, b) for n, r, s, b in SETTINGS] + [(n, r, s, True, b) for n, r, s, b in OVERLAY]
        self.missing = {}
        self.done = False

    def next(self):
        if not self.scenes:
            self.done = True
            Gtk.main_quit()
            return
        name, replies, script, overlay, grows = self.scenes.pop(0)
        manager = WebKit2.UserContentManager()
        manager.add_script(WebKit2.UserScript(BRIDGE % json.dumps(replies), WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                              WebKit2.UserScriptInjectionTime.START, None, None))
        if self.view:
            self.window.remove(self.view)
        self.view = WebKit2.WebView.new_with_user_content_manager(manager)
        self.view.get_settings().set_allow_file_access_from_file_urls(True)
        width, height = (320, 72) if overlay else (560, 800)
        if overlay:
            from gi.repository import Gdk
            self.view.set_background_color(Gdk.RGBA(0.82, 0.85, 0.88, 1))
        self.window.add(self.view)
        self.window.set_size_request(width, height)
        self.view.set_size_request(width, height)
        self.window.show_all()
        uri = "file://" + os.path.join(UI, "index.html") + ("?overlay=1" if overlay else "")
        self.view.connect("load-changed", self.loaded, name, script, grows)
        self.view.load_uri(uri)

    def loaded(self, view, event, name, script, grows):
        if event != WebKit2.LoadEvent.FINISHED:
            return
        GLib.timeout_add(400, self.act, name, script, grows)

    def act(self, name, script, grows):
        if script:
            self.view.run_javascript(script, None, None)
        GLib.timeout_add(1200, self.resize_then_shoot, name, grows)
        return False

    def resize_then_shoot(self, name, grows):
        if grows:
            self.view.run_javascript("JSON.stringify(window.__size || [320, 72])", None, self.sized, name)
        else:
            self.shoot(name)
        return False

    def sized(self, view, result, name):
        size = json.loads(view.run_javascript_finish(result).get_js_value().to_string())
        self.window.set_size_request(size[0], size[1])
        self.view.set_size_request(size[0], size[1])
        GLib.timeout_add(1000, lambda: self.shoot(name) and False)

    def shoot(self, name):
        self.view.run_javascript(SHOWN_TEXT, None, self.checked, name)
        return False

    def checked(self, view, result, name):
        shown = json.loads(view.run_javascript_finish(result).get_js_value().to_string())
        missing = sorted({c for c in shown if not has_glyph(c)})
        if missing:
            self.missing[name] = missing
        self.view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, self.saved, name)

    def saved(self, view, result, name):
        surface = view.get_snapshot_finish(result)
        path = os.path.join(OUT, name + ".png")
        if name in self.missing:
            # A picture with boxes in it must not reach the README by accident.
            if os.path.exists(path):
                os.remove(path)
        else:
            surface.write_to_png(path)
            print(path)
        self.next()


renderer = Renderer()
GLib.idle_add(renderer.next)
GLib.timeout_add_seconds(120, Gtk.main_quit)
Gtk.main()
if not renderer.done:
    sys.exit("render_pages: timed out before every scene was taken")
for name, chars in renderer.missing.items():
    listed = ", ".join(f"U+{ord(c):04X} {c}" for c in chars)
    print(f"render_pages: {name}: no installed font has a glyph for {listed}; not written", file=sys.stderr)
if renderer.missing:
    sys.exit(1)
