"""What the scripts that drive the real program share: waiting, a private home, its log, the tray.

Imported by the end-to-end tests and the dictation benchmark (python3 with python-xlib).
"""
import json
import os
import subprocess
import sys
import time

SUPPORT = os.path.dirname(os.path.abspath(__file__))
SNI_HOST = os.path.join(SUPPORT, "sni_host.py")
MICROPHONE_SCRIPT = os.path.join(SUPPORT, "test_microphone.sh")


def wait_for(predicate, timeout=20.0, what="condition"):
    """Calls `predicate` every 50 ms until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class ProgramHome:
    """A home folder of the program's own: settings, state, data and runtime folders under
    `path`, the environment that points there, and the application log written there."""

    def __init__(self, path, **extra_env):
        self.path = path
        runtime = os.path.join(path, "run")
        os.makedirs(runtime, 0o700, exist_ok=True)
        self.env = dict(os.environ, HOME=path, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(path, "config"),
                        XDG_STATE_HOME=os.path.join(path, "state"),
                        XDG_DATA_HOME=os.path.join(path, "data"), **extra_env)
        if "PULSE_SERVER" in extra_env:
            # The named sound server only; a runtime path of the outer session would compete.
            self.env.pop("PULSE_RUNTIME_PATH", None)
        self.settings_path = os.path.join(path, "config", "quillet", "config.json")
        self.log_path = os.path.join(path, "state", "quillet", "app.log")

    def log_lines(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def log_messages(self):
        """The log's lines without their time stamps."""
        return [line.split("] ", 1)[1] for line in self.log_lines()]

    def tray_items(self):
        """The program's items on the test tray host (tests/support/sni_host.py)."""
        out = subprocess.run([sys.executable, SNI_HOST, "describe"], capture_output=True, text=True, env=self.env)
        items = json.loads(out.stdout) if out.returncode == 0 and out.stdout.strip() else []
        return [item for item in items if item["id"].startswith("quillet")]

    def click_tray(self, label):
        """Clicks a menu item of the tray icon; True when there was one."""
        return subprocess.run([sys.executable, SNI_HOST, "click", label], env=self.env).returncode == 0


def wait_for_tray_host():
    wait_for(lambda: subprocess.run([sys.executable, SNI_HOST, "items"], capture_output=True).returncode == 0,
             what="the test tray host")


class TestMicrophone:
    """tests/support/test_microphone.sh: a private PulseAudio daemon in `folder` whose default source
    hears what is played into it. Programs reach it with PULSE_SERVER=`pulse_server`."""

    def __init__(self, folder):
        self.folder = folder
        out = subprocess.run([MICROPHONE_SCRIPT, "start", folder], check=True, capture_output=True, text=True).stdout
        self.pulse_server = out.strip().split("=", 1)[1]

    def play(self, wav):
        """Returns once the file has been played."""
        subprocess.run([MICROPHONE_SCRIPT, "play", self.folder, wav], check=True)

    def stop(self):
        subprocess.run([MICROPHONE_SCRIPT, "stop", self.folder], check=False)
