#!/usr/bin/python3
"""Self-update with the real program: Quillet runs from an install folder (`<root>/<version>/bin/quillet`
with `<root>/current`), finds a newer release in a manifest served over HTTPS (a test CA), shows it in
the indicator (whose page asks `get_update_state`), installs the minisign-signed package from the
update card and relaunches into it; the relaunched program holds the single-instance claim and the tray.

Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS of a private test desktop with a window manager
(tests/support/desktop.sh provides one). Usage: test_update_in_program.py --binary PATH [unittest args]
"""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(TESTS, "e2e", "pages"))
sys.path.insert(0, os.path.join(TESTS, "e2e", "dictation"))
sys.path.insert(0, os.path.join(TESTS, "support"))
from program_home import SNI_HOST, ProgramHome, TestMicrophone, wait_for, wait_for_tray_host  # noqa: E402
from stt_server import SttServer  # noqa: E402
from test_pages_in_program import BUS_LAUNCHER, find, nodes, press  # noqa: E402
from update_server import UpdateServer  # noqa: E402

BINARY = None
RUNNING = "0.9.15"
NEWER = "0.9.16"
# The web engine module, loaded with the first window from beside the program or ../lib/quillet.
WEB_MODULE = "quillet-web.so"


def version_of(binary):
    return subprocess.run([binary, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]


class UpdateInProgram(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillet-e2e-update-")
        self.processes = []
        if os.path.exists(BUS_LAUNCHER):
            self.start([BUS_LAUNCHER, "--launch-immediately"])
        self.start([sys.executable, SNI_HOST, "serve"])
        wait_for_tray_host()
        self.assertEqual(version_of(BINARY), RUNNING, "the test's versions follow the program's")

        # The running version, installed; a stripped copy keeps the package small.
        self.root = os.path.join(self.work, "lib", "quillet")
        program = os.path.join(self.root, RUNNING, "bin", "quillet")
        module = os.path.join(self.root, RUNNING, "lib", "quillet", WEB_MODULE)
        os.makedirs(os.path.dirname(program))
        os.makedirs(os.path.dirname(module))
        subprocess.run(["strip", "-o", program, BINARY], check=True)
        subprocess.run(["strip", "-o", module, os.path.join(os.path.dirname(BINARY), WEB_MODULE)], check=True)
        os.symlink(RUNNING, os.path.join(self.root, "current"))

        # The newer release: the same program in a package, signed with a key made here.
        staging = os.path.join(self.work, "release")
        os.makedirs(os.path.join(staging, "bin"))
        os.makedirs(os.path.join(staging, "lib", "quillet"))
        shutil.copy2(program, os.path.join(staging, "bin", "quillet"))
        shutil.copy2(module, os.path.join(staging, "lib", "quillet", WEB_MODULE))
        with open(os.path.join(staging, "RELEASE"), "w", encoding="utf-8") as f:
            f.write(NEWER + "\n")
        package = os.path.join(self.work, "quillet.tar.gz")
        with tarfile.open(package, "w:gz") as archive:
            for name in ("bin", "lib", "RELEASE"):
                archive.add(os.path.join(staging, name), arcname=name)
        public, secret = os.path.join(self.work, "update.pub"), os.path.join(self.work, "update.key")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", public, "-s", secret], check=True, capture_output=True)
        subprocess.run(["minisign", "-S", "-s", secret, "-m", package, "-x", package + ".minisig"], check=True,
                       capture_output=True)

        self.updates = UpdateServer(self.work)
        with open(package, "rb") as f:
            self.updates.routes["/quillet.tar.gz"] = f.read()
        with open(package + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        self.updates.routes["/linux-x86_64/latest.json"] = json.dumps({
            "version": NEWER, "notes": "[필수] 보안 수정\n- 더 빨라졌어요", "pub_date": "2026-12-15T00:00:00Z",
            "platforms": {"linux-x86_64": {"url": self.updates.url + "/quillet.tar.gz", "signature": signature}},
        }).encode()
        with open(public, "rb") as f:
            public_key = base64.b64encode(f.read()).decode()

        # A dictation keeps the indicator on screen while the update card is used.
        self.microphone = TestMicrophone(os.path.join(self.work, "mic"))
        self.stt = SttServer()
        self.stt.mode = "greet"
        self.stt.tokens = []
        self.home = ProgramHome(os.path.join(self.work, "home"), PULSE_SERVER=self.microphone.pulse_server,
                                GTK_A11Y="atspi", SSL_CERT_FILE=self.updates.ca,
                                QUILLET_UPDATE_FIRST_DELAY_SECS="1", QUILLET_UPDATE_PUBKEY=public_key,
                                QUILLET_UPDATE_ENDPOINT=self.updates.url + "/{{target}}-{{arch}}/latest.json")
        os.makedirs(os.path.dirname(self.home.settings_path), exist_ok=True)
        with open(self.home.settings_path, "w", encoding="utf-8") as f:
            json.dump({"server_url": self.stt.url, "auth_token": "update-token", "language_hints": ["ko"]}, f)

    def tearDown(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
        self.microphone.stop()
        self.stt.close()
        self.updates.close()
        sys.stderr.write(f"app.log of {self.id()}:\n" + "\n".join(self.home.log_messages()) + "\n")
        shutil.rmtree(self.work, ignore_errors=True)

    @staticmethod
    def program_of(pid):
        """The program `pid` runs, or None while it has none (in the middle of its exec)."""
        try:
            return os.readlink(f"/proc/{pid}/exe")
        except OSError:
            return None

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def test_finds_installs_and_relaunches_into_the_signed_release(self):
        app = self.start([os.path.join(self.root, "current", "bin", "quillet")], env=self.home.env)
        wait_for(self.home.tray_items, timeout=60, what="the tray icon")
        wait_for(lambda: f"업데이트 발견: v{NEWER} (긴급: true)" in self.home.log_messages(), what="the update check")
        self.assertIn("/linux-x86_64/latest.json", self.updates.requests)

        # The indicator appears with the dictation; its page learns of the update by asking for it.
        subprocess.run([os.path.join(self.root, "current", "bin", "quillet"), "--toggle"], env=self.home.env,
                       timeout=20, check=True)
        wait_for(lambda: "받아쓰기 시작" in self.home.log_messages(), what="the dictation")
        tab = wait_for(lambda: next((n for n in nodes(Atspi.get_desktop(0))
                                     if n.get_role_name() == "push button" and f"v{NEWER}" in (n.get_name() or "")), None),
                       timeout=30, what="the update tab of the indicator")
        press(tab)
        install = wait_for(lambda: find("push button", "지금 설치하고 다시 시작"), what="the install button")
        press(install)
        wait_for(lambda: os.readlink(os.path.join(self.root, "current")) == NEWER, timeout=60, what="the switch")
        self.assertIn("/quillet.tar.gz", self.updates.requests)
        with open(os.path.join(self.root, NEWER, "RELEASE"), encoding="utf-8") as f:
            self.assertEqual(f.read().strip(), NEWER)
        self.assertTrue(os.path.isdir(os.path.join(self.root, RUNNING)), "one version back is kept")

        restart = wait_for(lambda: find("push button", "지금 다시 시작"), what="the restart button")
        press(restart)
        # The same process now runs the new version's program.
        wait_for(lambda: self.program_of(app.pid) == os.path.join(self.root, NEWER, "bin", "quillet"),
                 timeout=30, what="the relaunch")
        self.assertIn("업데이트: 다시 시작", self.home.log_messages())
        wait_for(self.home.tray_items, timeout=60, what="the tray icon of the new version")
        wait_for(lambda: self.home.log_messages().count(f"업데이트 발견: v{NEWER} (긴급: true)") >= 2,
                 what="the new version's own check")

        # It holds the single-instance claim: a second launch hands over and ends.
        second = subprocess.run([os.path.join(self.root, "current", "bin", "quillet"), "--settings"],
                                env=self.home.env, timeout=20)
        self.assertEqual(second.returncode, 0)
        wait_for(lambda: "단일 실행: 두 번째 실행 감지 — 설정창 열기" in self.home.log_messages(),
                 what="the running instance to take the second launch")
        self.assertTrue(self.home.click_tray("종료"), "the tray menu answers")
        self.assertEqual(app.wait(timeout=20), 0)

    def test_a_package_managed_copy_announces_and_leaves_the_install_to_the_package_manager(self):
        # The layout the Debian package installs, with its marker beside the web module.
        prefix = os.path.join(self.work, "usr")
        program = os.path.join(prefix, "bin", "quillet")
        os.makedirs(os.path.join(prefix, "bin"))
        shutil.copytree(os.path.join(self.root, RUNNING, "lib"), os.path.join(prefix, "lib"))
        shutil.copy2(os.path.join(self.root, RUNNING, "bin", "quillet"), program)
        with open(os.path.join(prefix, "lib", "quillet", "package-managed"), "w", encoding="utf-8") as f:
            f.write("installed by the package manager\n")
        before = {name: os.stat(os.path.join(parent, name)).st_mtime_ns
                  for parent, _, names in os.walk(prefix) for name in names}

        app = self.start([program], env=self.home.env)
        wait_for(self.home.tray_items, timeout=60, what="the tray icon")
        wait_for(lambda: f"업데이트 발견: v{NEWER} (긴급: true)" in self.home.log_messages(), what="the update check")
        subprocess.run([program, "--toggle"], env=self.home.env, timeout=20, check=True)
        wait_for(lambda: "받아쓰기 시작" in self.home.log_messages(), what="the dictation")
        # Urgent: the card opens by itself, with the note where the install button was.
        note = "시스템의 패키지 관리자로 업데이트해 주세요"

        def shows_note():
            for node in nodes(Atspi.get_desktop(0)):
                try:
                    if node.get_role_name() == "comment" and Atspi.Text.get_text(node, 0, -1) == note:
                        return node
                except Exception:  # noqa: BLE001 - a node can vanish while the page changes
                    continue
            return None

        wait_for(shows_note, timeout=30, what="the package manager's note on the update card")
        self.assertIsNone(find("push button", "지금 설치하고 다시 시작"))
        self.assertNotIn("/quillet.tar.gz", self.updates.requests)
        after = {name: os.stat(os.path.join(parent, name)).st_mtime_ns
                 for parent, _, names in os.walk(prefix) for name in names}
        self.assertEqual(after, before)
        self.assertTrue(self.home.click_tray("종료"), "the tray menu answers")
        self.assertEqual(app.wait(timeout=20), 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    options, rest = parser.parse_known_args()
    BINARY = os.path.abspath(options.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
