#!/usr/bin/python3
"""Dictation end to end on a wlroots Wayland desktop without a shortcuts portal: the real program
on its Wayland backends, `quillet --toggle` as the desktop binding would run it, speech played into
a PulseAudio virtual microphone and a scripted STT server on 127.0.0.1; the words arrive in a GTK
window running natively on Wayland, which keeps the focus. (The typing table and the indicator's
layer surface have tests of their own.)

Needs WAYLAND_DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK and DBUS_SESSION_BUS_ADDRESS of a test sway
(tests/support/sway_desktop.sh provides one). Usage: test_dictation_wayland.py --binary PATH
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TESTS, "support"))
from program_home import SNI_HOST, ProgramHome, TestMicrophone, wait_for, wait_for_tray_host  # noqa: E402
from stt_server import SttServer  # noqa: E402
from test_dictation import TextWindow  # noqa: E402

BINARY = None
TOKEN = "e2e-wayland-token"
SCRIPTED_TOKENS = [
    {"text": "안녕하세요", "is_final": True, "start_ms": 100, "end_ms": 600},
    {"text": " quillet", "is_final": True, "start_ms": 700, "end_ms": 1100},
]
EXPECTED_TEXT = "안녕하세요 quillet"


class WaylandDictationTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillet-e2e-wayland-")
        self.microphone = TestMicrophone(os.path.join(self.work, "mic"))
        self.speech = os.path.join(self.work, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-w", self.speech, "hello quillet dictation"], check=True,
                       capture_output=True)
        self.host = subprocess.Popen([sys.executable, SNI_HOST, "serve"])
        wait_for_tray_host()
        # The program gets a runtime folder of its own; the compositor's socket is named in full.
        wayland = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"])
        self.program_home = ProgramHome(os.path.join(self.work, "home"), PULSE_SERVER=self.microphone.pulse_server,
                                        WAYLAND_DISPLAY=wayland)
        self.env = self.program_home.env
        self.server = SttServer()
        self.server.tokens = SCRIPTED_TOKENS
        os.makedirs(os.path.dirname(self.program_home.settings_path), exist_ok=True)
        with open(self.program_home.settings_path, "w", encoding="utf-8") as f:
            json.dump({"server_url": self.server.url, "auth_token": TOKEN, "language_hints": ["ko"]}, f)
        self.program = None
        self.window = None
        # A headless compositor has no keyboard, and without one on the seat no window ever gets
        # the keyboard focus: a virtual keyboard that types nothing stands in for the user's.
        self.seat_keyboard = subprocess.Popen(["wtype", "-s", "3600000"])

    def tearDown(self):
        if self.window:
            self.window.close()
        self.seat_keyboard.kill()
        self.seat_keyboard.wait()
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        self.server.close()
        self.host.terminate()
        self.host.wait()
        self.microphone.stop()
        # Shown by ctest only when the suite fails.
        sys.stderr.write(f"app.log of {self.id()}:\n" + "\n".join(self.program_home.log_messages()) + "\n")
        shutil.rmtree(self.work, ignore_errors=True)

    def toggle(self):
        self.assertEqual(subprocess.run([BINARY, "--toggle"], env=self.env, timeout=20).returncode, 0)

    def wait_for_log(self, message):
        wait_for(lambda: message in self.program_home.log_messages(), what=f"log line {message!r}")

    def test_starts_on_wayland_and_toggle_runs_a_whole_session(self):
        self.program = subprocess.Popen([BINARY], env=self.env)
        wait_for(lambda: self.program_home.tray_items(), timeout=60, what="the tray icon (setup done)")
        messages = self.program_home.log_messages()
        self.assertIn("데스크톱: Wayland (가상 키보드로 입력)", messages)
        # No shortcuts portal on this desktop: the binding is the desktop's, and the program runs on.
        self.assertIn("핫키: 전역 단축키 포털이 없어요 — 데스크톱 설정에서 단축키에 quillet --toggle 을 연결해 주세요",
                      messages)

        # A native Wayland window (not XWayland) has the focus when the dictation starts.
        self.window = TextWindow(dict(os.environ, GDK_BACKEND="wayland"))
        self.toggle()
        self.wait_for_log("받아쓰기 시작")
        self.server.wait(lambda: self.server.connections and self.server.connections[0].config is not None,
                         what="the configuration frame")
        self.microphone.play(self.speech)
        connection = self.server.connections[0]
        self.server.wait(lambda: connection.tokens_sent_at is not None, what="speech at the server")
        wait_for(lambda: self.window.text() == EXPECTED_TEXT, what=f"{EXPECTED_TEXT!r} in the text field")
        self.toggle()
        self.wait_for_log("받아쓰기 종료(수동 토글)")
        self.server.wait(lambda: connection.end_marker, what="the end-of-audio marker")
        self.server.wait(lambda: connection.closed, what="the program to drop the connection")
        messages = self.program_home.log_messages()
        self.assertFalse([m for m in messages if m.startswith("오버레이 생성 실패")], messages)
        self.assertEqual(messages.count("단일 실행: 토글 요청"), 2)
        self.assertEqual(len(self.server.connections), 1)
        self.assertEqual(self.window.text(), EXPECTED_TEXT, "nothing typed twice after the stop")
        self.assertIsNone(self.program.poll(), "the program still runs")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args, rest = parser.parse_known_args()
    BINARY = os.path.abspath(args.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
