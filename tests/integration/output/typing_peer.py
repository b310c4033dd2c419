#!/usr/bin/python3
"""A real application as a typing target, driven over stdin/stdout like text_window.py.

    typing_peer.py xterm|chromium|featherpad

Commands (one per line): "focus" -> empties the application's text, activates its window and
replies once it has the keyboard focus;  "text" (or "quiet-text") -> replies with the text the
application received, once it has stopped changing;  "text-now" -> what it shows now, for a
test that waits for a text it knows (xterm and Chromium; FeatherPad saves, so the same as "text");
"quit".
Replies are one JSON line each: {"ready": true}, {"focused": true}, {"text": "..."}.

How each application's text is read: xterm runs `cat` into a file; Chromium shows a text area
read through its DevTools port on 127.0.0.1; FeatherPad saves its file (Ctrl+S).
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import websocket  # python3-websocket
from Xlib import X, display, protocol

# The applications show no sign of having handled their last key, so their text is read
# once it has not changed for this long.
QUIET_SECONDS = 1.0
# Set by tests that type through an input method: the applications use the one the environment
# names (xterm and Chromium always do; without an input method running they see none).
INPUT_METHOD = os.environ.get("TYPING_PEER_INPUT_METHOD") == "1"
START_SECONDS = 60


def reply(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def settled(read, quiet=QUIET_SECONDS, limit=30.0):
    """Reads until two readings `quiet` seconds apart agree."""
    deadline = time.monotonic() + limit
    last = read()
    while time.monotonic() < deadline:
        time.sleep(quiet)
        now = read()
        if now == last:
            return now
        last = now
    return last


class Desktop:
    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        self.active = self.display.intern_atom("_NET_ACTIVE_WINDOW")
        self.name = self.display.intern_atom("_NET_WM_NAME")
        self.utf8 = self.display.intern_atom("UTF8_STRING")

    def find(self, title_part, limit=START_SECONDS):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            for window in self.root.query_tree().children:
                try:
                    candidates = [window] + list(window.query_tree().children)
                except Exception:  # gone meanwhile
                    continue
                for candidate in candidates:
                    try:
                        title = candidate.get_full_property(self.name, self.utf8)
                        title = title.value.decode("utf-8", "replace") if title else ""
                        title = title or candidate.get_wm_name() or ""
                    except Exception:
                        continue
                    if title_part in title:
                        return candidate
            time.sleep(0.2)
        raise RuntimeError("no window titled " + title_part)

    def has_focus(self, window):
        focus = self.display.get_input_focus().focus
        # None and PointerRoot come back as plain numbers.
        while not isinstance(focus, int) and focus != self.root:
            if focus.id == window.id:
                return True
            focus = focus.query_tree().parent
        return False

    def activate(self, window, limit=20.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            event = protocol.event.ClientMessage(
                window=window, client_type=self.active, data=(32, [2, X.CurrentTime, 0, 0, 0]))
            self.root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
            self.display.sync()
            for _ in range(20):
                if self.has_focus(window):
                    return
                time.sleep(0.05)
        raise RuntimeError("the window did not get the focus")


def keys(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(names), check=True)


class Xterm:
    def __init__(self, folder, desktop):
        self.path = os.path.join(folder, "received")
        open(self.path, "w").close()
        title = "quillet xterm peer"
        # Non-canonical mode hands each character to cat at once; Return arrives as a line feed.
        script = 'stty -icanon -echo iutf8; exec cat >> "$0"'
        env = dict(os.environ, LC_ALL="C.UTF-8")
        self.process = subprocess.Popen(
            ["xterm", "-u8", "-fa", "Monospace", "-fs", "10", "-T", title, "-e", "sh", "-c", script,
             self.path], env=env, stderr=subprocess.DEVNULL)
        self.window = desktop.find(title)

    def clear(self):
        open(self.path, "w").close()

    def text_now(self):
        with open(self.path, encoding="utf-8", errors="replace") as received:
            return received.read()

    def text(self):
        return settled(self.text_now)


class Chromium:
    PAGE = ("<title>quillet chromium peer</title>"
            "<textarea id=t style='width:95vw;height:90vh' autofocus></textarea>"
            "<script>t.addEventListener('keydown',e=>{if(e.key==='Tab'){e.preventDefault();"
            "document.execCommand('insertText',false,'\\t')}})</script>")

    def __init__(self, folder, desktop):
        port = free_port()
        self.process = subprocess.Popen(
            ["chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + os.path.join(folder, "profile"),
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=%d" % port,
             "data:text/html;charset=utf-8," + urllib.request.quote(self.PAGE)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = desktop.find("quillet chromium peer")
        self.socket = websocket.create_connection(page_socket(port), timeout=30)
        self.serial = 0

    def evaluate(self, expression):
        self.serial += 1
        self.socket.send(json.dumps({"id": self.serial, "method": "Runtime.evaluate",
                                     "params": {"expression": expression, "returnByValue": True}}))
        while True:
            answer = json.loads(self.socket.recv())
            if answer.get("id") == self.serial:
                return answer["result"]["result"].get("value")

    def clear(self):
        self.evaluate("t.value=''; t.focus(); true")

    def text_now(self):
        return self.evaluate("t.value")

    def text(self):
        return settled(self.text_now)


class FeatherPad:
    def __init__(self, folder, desktop):
        self.path = os.path.join(folder, "received.txt")
        open(self.path, "w").close()
        # No input method unless the test asks for the one the environment names.
        input_method = os.environ.get("QT_IM_MODULE", "") if INPUT_METHOD else ""
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   XDG_RUNTIME_DIR=folder, QT_IM_MODULE=input_method)
        if input_method == "ibus":
            # Qt reads the daemon's address file under XDG_CONFIG_HOME, FeatherPad's own here.
            folder = os.path.join(os.environ.get("XDG_CONFIG_HOME", ""), "ibus", "bus")
            env["IBUS_ADDRESS_FILE"] = os.path.join(folder, sorted(os.listdir(folder))[0])
        self.process = subprocess.Popen(["featherpad", "--standalone", self.path], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = desktop.find("received.txt")

    def clear(self):
        keys("ctrl+a", "BackSpace")

    def text_now(self):
        return self.text()

    def text(self):
        # Saving is a key like the others: it is handled after every key typed before it.
        marker = "\0unsaved"
        with open(self.path, "w") as received:
            received.write(marker)
        keys("ctrl+s")

        def read():
            with open(self.path, encoding="utf-8", errors="replace") as received:
                return received.read()
        text = settled(read, quiet=0.3)
        if text == marker:
            return ""
        # FeatherPad ends a saved file with a line break of its own.
        return text[:-1] if text.endswith("\n") else text


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def page_socket(port):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/json" % port, timeout=5) as answer:
                for target in json.load(answer):
                    if target.get("type") == "page":
                        return target["webSocketDebuggerUrl"]
        except OSError:
            pass
        time.sleep(0.2)
    raise RuntimeError("chromium offers no page over DevTools")


PEERS = {"xterm": Xterm, "chromium": Chromium, "featherpad": FeatherPad}


def main():
    folder = tempfile.mkdtemp(prefix="quillet-peer-")
    desktop = Desktop()
    peer = None
    try:
        peer = PEERS[sys.argv[1]](folder, desktop)
        reply({"ready": True})
        for line in sys.stdin:
            command = line.strip()
            if command == "focus":
                desktop.activate(peer.window)
                peer.clear()
                reply({"focused": True})
            elif command in ("text", "quiet-text"):
                reply({"text": peer.text()})
            elif command == "text-now":
                reply({"text": peer.text_now()})
            elif command == "quit":
                break
    finally:
        if peer is not None:
            peer.process.terminate()
            try:
                peer.process.wait(10)
            except subprocess.TimeoutExpired:
                peer.process.kill()
                peer.process.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
