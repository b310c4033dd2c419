#!/usr/bin/python3
"""Dictation end to end: the real program, a real hotkey press through XTest, speech played into a
PulseAudio virtual microphone, a scripted STT server on 127.0.0.1, and the text typed into a GTK
window that keeps the keyboard focus.

Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS of a private test desktop with a window manager
(tests/support/desktop.sh provides one). Usage: test_dictation.py --binary PATH [unittest args]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from Xlib import display

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TESTS, "support"))
from program_home import SNI_HOST, ProgramHome, TestMicrophone, wait_for, wait_for_tray_host  # noqa: E402
from stt_server import SttServer  # noqa: E402

MICROPHONE = os.path.join(TESTS, "support", "test_microphone.sh")
TEXT_WINDOW = os.path.join(TESTS, "integration", "output", "text_window.py")
SELECT_WINDOW = os.path.join(TESTS, "integration", "hotkey", "test_window.py")
TEXT_WINDOW_TITLE = "quillet dictation target"
BINARY = None
TOKEN = "e2e-token-1"
SCRIPTED_TOKENS = [
    {"text": "안녕하세요", "is_final": True, "start_ms": 100, "end_ms": 600},
    {"text": " quillet", "is_final": True, "start_ms": 700, "end_ms": 1100},
    {"text": " dictation", "is_final": True, "start_ms": 1200, "end_ms": 1700},
]
EXPECTED_TEXT = "안녕하세요 quillet dictation"
HOTKEY_KEYS = "ctrl+shift+space"


class TextWindow:
    """tests/integration/output/text_window.py: a multi-line field, asked for its text over a pipe."""

    def __init__(self, env):
        self.process = subprocess.Popen([sys.executable, TEXT_WINDOW], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=dict(env, TEXT_WINDOW_TITLE=TEXT_WINDOW_TITLE), text=True)
        assert self.ask(None) == {"ready": True}
        assert self.ask("focus") == {"focused": True}

    def ask(self, command, timeout=60):
        """The window's answer; a window that does not answer (one that never gets the focus)
        fails the test instead of holding it until the suite's time limit."""
        if command:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
        answer = {}
        reader = threading.Thread(target=lambda: answer.update(line=self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(timeout)
        if "line" not in answer:
            raise AssertionError(f"the text window did not answer {command or 'its start'!r} within {timeout} s")
        return json.loads(answer["line"])

    def text(self):
        return self.ask("text")["text"]

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            self.process.wait(timeout=10)


class SelectWindow:
    """tests/integration/hotkey/test_window.py: an entry whose characters can be selected."""

    def __init__(self, env, text):
        self.process = subprocess.Popen([sys.executable, SELECT_WINDOW, "quillet-select", "QuilletSelect", text],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        assert self.process.stdout.readline().startswith("ready ")
        self.command("await-active")

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "ok"

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            self.process.wait(timeout=10)


class DictationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = display.Display()
        cls.work = tempfile.mkdtemp(prefix="quillet-e2e-dictation-")
        cls.microphone = TestMicrophone(os.path.join(cls.work, "mic"))
        cls.pulse_server = cls.microphone.pulse_server
        cls.speech = os.path.join(cls.work, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-w", cls.speech, "hello quillet dictation"], check=True,
                       capture_output=True)
        cls.host = subprocess.Popen([sys.executable, SNI_HOST, "serve"])
        wait_for_tray_host()

    @classmethod
    def tearDownClass(cls):
        cls.host.terminate()
        cls.host.wait()
        cls.microphone.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="home-", dir=self.work)
        self.program_home = ProgramHome(self.home, PULSE_SERVER=self.pulse_server)
        self.env = self.program_home.env
        self.settings_path = self.program_home.settings_path
        self.log_path = self.program_home.log_path
        self.server = SttServer()
        self.server.tokens = SCRIPTED_TOKENS
        self.processes = []
        self.windows = []

    def tearDown(self):
        for window in self.windows:
            window.close()
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.server.close()
        # Shown by ctest only when the suite fails.
        sys.stderr.write(f"app.log of {self.id()}:\n" + "\n".join(self.log_messages()) + "\n")
        shutil.rmtree(self.home, ignore_errors=True)

    # -- helpers ---------------------------------------------------------------------------
    def write_settings(self, **values):
        settings = {"server_url": self.server.url, "auth_token": TOKEN, "language_hints": ["ko"]}
        settings.update(values)
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        with open(self.settings_path, "w", encoding="utf-8") as f:
            json.dump(settings, f)

    def read_settings(self):
        with open(self.settings_path, encoding="utf-8") as f:
            return json.load(f)

    def start_program(self):
        process = subprocess.Popen([BINARY], env=self.env)
        self.processes.append(process)
        # The tray registers after setup, which registers the hotkey first.
        wait_for(lambda: self.tray_items(), timeout=60, what="the tray icon (setup done)")
        return process

    def launch(self, *args):
        self.assertEqual(subprocess.run([BINARY, *args], env=self.env, timeout=20).returncode, 0)

    def tray_items(self):
        return self.program_home.tray_items()

    def quit_program(self, process):
        self.assertTrue(self.program_home.click_tray("종료"))
        self.assertEqual(process.wait(timeout=20), 0)

    def press_hotkey(self):
        subprocess.run(["xdotool", "key", "--clearmodifiers", HOTKEY_KEYS], check=True, env=self.env)

    def log_messages(self):
        return self.program_home.log_messages()

    def wait_for_log(self, message, what=None):
        wait_for(lambda: message in self.log_messages(), what=what or f"log line {message!r}")

    def play_speech(self):
        self.microphone.play(self.speech)

    def text_window(self):
        window = TextWindow(self.env)
        self.windows.append(window)
        return window

    def active_window_title(self):
        root = self.display.screen().root
        active = root.get_full_property(self.display.intern_atom("_NET_ACTIVE_WINDOW"), 0)
        if not active or not active.value[0]:
            return None
        window = self.display.create_resource_object("window", active.value[0])
        name = window.get_full_property(self.display.intern_atom("_NET_WM_NAME"),
                                        self.display.intern_atom("UTF8_STRING"))
        return name.value.decode() if name else None

    def assert_messages_in_order(self, *expected):
        messages = self.log_messages()
        positions = []
        for message in expected:
            self.assertIn(message, messages)
            positions.append(messages.index(message, positions[-1] + 1 if positions else 0))
        self.assertEqual(positions, sorted(positions))

    def dictate_and_stop(self, start_stop):
        """One whole session, started and stopped by `start_stop()`; returns the STT connection."""
        window = self.text_window()
        start_stop()
        self.wait_for_log("받아쓰기 시작")
        self.server.wait(lambda: self.server.connections and self.server.connections[0].config is not None,
                         what="the configuration frame")
        self.play_speech()
        connection = self.server.connections[0]
        self.server.wait(lambda: connection.tokens_sent_at is not None, what="speech at the server")
        wait_for(lambda: window.text() == EXPECTED_TEXT, what=f"{EXPECTED_TEXT!r} in the text field")
        start_stop()
        self.wait_for_log("받아쓰기 종료(수동 토글)")
        self.server.wait(lambda: connection.end_marker, what="the end-of-audio marker")
        # The program drops the connection once "finished" has been read.
        self.server.wait(lambda: connection.closed, what="the program to drop the connection")
        self.assertEqual(window.text(), EXPECTED_TEXT, "nothing typed twice after the stop")
        self.assertEqual(self.active_window_title(), TEXT_WINDOW_TITLE, "the dictated window keeps the focus")
        return connection

    # -- tests -----------------------------------------------------------------------------
    def test_hotkey_dictation_types_the_servers_text_into_the_focused_window(self):
        self.write_settings()
        app = self.start_program()
        connection = self.dictate_and_stop(self.press_hotkey)

        self.assertEqual(connection.path, "/stt?token=" + TOKEN)
        self.assertEqual(connection.config["language_hints"], ["ko"])
        self.assertIs(connection.config["language_hints_strict"], True)
        self.assertEqual(connection.config["sample_rate"], 16000)
        self.assertGreaterEqual(connection.peak, 2000)
        # 100 ms frames while streaming; the end is the 300 ms zero padding, then the empty marker.
        self.assertTrue(all(size >= 3200 for size in connection.binary_frames[:-2]), connection.binary_frames)
        self.assertEqual(connection.binary_frames[-1], 9600)
        self.assertEqual(connection.text_frames[-1], "")
        self.assert_messages_in_order("토글 입력", "받아쓰기 시작", "토글 입력", "받아쓰기 종료(수동 토글)")
        self.assertEqual(len(self.server.connections), 1)
        self.quit_program(app)
        messages = self.log_messages()
        self.assertNotIn("받아쓰기 마무리 시간 초과 — 남은 결과 버림", messages)
        self.assertNotIn("타이핑 마무리 시간 초과", messages)

    @unittest.skipUnless(os.environ.get("GTK_IM_MODULE") == "ibus",
                         "run under tests/support/input_method.sh ibus (Hangul mode)")
    def test_hangul_mode_ibus_gets_the_text_exactly_and_keeps_its_engine_and_mode(self):
        # The program's own settings folder is not the one the daemon wrote its address into.
        address = subprocess.run(["ibus", "address"], capture_output=True, text=True, check=True)
        self.env["IBUS_ADDRESS"] = address.stdout.strip()
        self.write_settings()
        app = self.start_program()
        self.dictate_and_stop(self.press_hotkey)
        self.assertIn("입력기: IBus 입력기로 글자를 넣어요", self.log_messages())
        self.assertEqual(subprocess.run(["ibus", "engine"], capture_output=True, text=True).stdout.strip(),
                         "hangul")
        # The user's next keys compose as before: Hangul mode.
        subprocess.run(["xdotool", "type", "--delay", "30", "gks "], check=True, env=self.env)
        wait_for(lambda: self.windows[-1].text() == EXPECTED_TEXT + "한 ", what="the user's keys composed")
        self.quit_program(app)

    def test_toggle_flag_starts_and_stops_a_session_like_the_hotkey(self):
        self.write_settings()
        app = self.start_program()
        self.dictate_and_stop(lambda: self.launch("--toggle"))
        self.assertEqual(self.log_messages().count("단일 실행: 토글 요청"), 2)
        self.quit_program(app)

    def test_start_notices_for_missing_settings_and_missing_sign_in(self):
        cases = [
            ("missing settings file", None, "설정을 찾지 못했어요. 트레이의 퀼렛를 열어 설정해 주세요."),
            ("empty token", "", "로그인이 필요해요. 설정에서 Google로 로그인해 주세요."),
        ]
        for name, token, notice in cases:
            with self.subTest(name):
                if token is not None:
                    self.write_settings(auth_token=token)
                elif os.path.exists(self.settings_path):
                    os.remove(self.settings_path)
                if os.path.exists(self.log_path):
                    os.remove(self.log_path)
                app = self.start_program()
                self.text_window()
                self.press_hotkey()
                self.wait_for_log("알림 표시: " + notice)
                messages = self.log_messages()
                self.assertTrue(any(m.startswith("config load 실패: ") for m in messages), messages)
                self.assertNotIn("받아쓰기 시작", messages)
                self.assertEqual(self.server.connections, [])
                self.quit_program(app)
                self.windows.pop().close()

    def test_rejected_token_shows_a_notice_and_clears_the_stored_token(self):
        for mode in ("close", "refuse"):
            with self.subTest(mode):
                self.server.close()
                self.server = SttServer()
                self.server.mode = mode
                self.write_settings(terms=["kept"])
                if os.path.exists(self.log_path):
                    os.remove(self.log_path)
                app = self.start_program()
                self.text_window()
                self.press_hotkey()
                self.wait_for_log("알림 표시: 로그인이 만료됐어요. 설정에서 다시 로그인해 주세요.")
                settings = self.read_settings()
                self.assertEqual(settings["auth_token"], "")
                self.assertEqual(settings["terms"], ["kept"], "only the token is cleared")
                messages = self.log_messages()
                self.assertIn("인증 실패로 로컬 토큰 비움", messages)
                if mode == "refuse":
                    # A close can race an audio frame on its way out, which counts as a transient
                    # failure first; a refused upgrade is never retried.
                    self.assertFalse(any(m.startswith("[stt] 재연결 시도") for m in messages), messages)
                    self.assertEqual(len(self.server.connections), 1)
                # The session ended by itself: the next press starts anew and meets the empty token.
                time.sleep(0.6)  # past the repeat guard
                self.press_hotkey()
                self.wait_for_log("알림 표시: 로그인이 필요해요. 설정에서 Google로 로그인해 주세요.")
                self.quit_program(app)
                self.windows.pop().close()

    def test_presses_at_any_rate_type_every_received_text_exactly_once(self):
        # Every connection gets one word as soon as it is configured; presses come faster and
        # slower than the repeat guard, so sessions stop while connecting, configuring and typing.
        self.server.mode = "greet"
        self.server.tokens = [{"text": " 말", "is_final": True}]
        self.write_settings()
        app = self.start_program()
        window = self.text_window()
        for gap in [0.05, 0.3, 0.55, 0.05, 0.6, 0.2, 0.7, 0.51, 0.9, 0.1, 0.65, 0.3, 0.52, 0.05]:
            self.press_hotkey()
            time.sleep(gap)
        if any(m == "받아쓰기 시작" for m in self.log_messages()) and self.session_running():
            time.sleep(0.6)
            self.press_hotkey()
        wait_for(lambda: not self.session_running(), what="every session to end")
        # Nothing is pending any more once every connection is closed and the typing settled. The
        # last word may still be on its way through the typing queue on a loaded machine: awaited,
        # then the text must stay as it is (nothing typed twice).
        self.server.wait(lambda: all(c.closed for c in self.server.connections), what="connections closed")
        answered = sum(1 for c in self.server.connections if c.tokens_sent_at is not None)
        self.assertGreater(answered, 1, "several sessions ran")
        expected = " 말" * answered
        wait_for(lambda: window.text() == expected, timeout=10, what="every received word typed")
        time.sleep(1.0)
        self.assertEqual(window.text(), expected, "each received word typed once, none lost")
        messages = self.log_messages()
        self.assertLessEqual(len(self.server.connections), messages.count("받아쓰기 시작"), "no retries")
        self.assertNotIn("세션 레이스로 신규 세션 폐기", messages)
        self.assertNotIn("타이핑 마무리 시간 초과", messages)
        self.assertEqual(self.active_window_title(), TEXT_WINDOW_TITLE)
        self.quit_program(app)

    def session_running(self):
        messages = self.log_messages()
        starts = messages.count("받아쓰기 시작")
        stops = messages.count("받아쓰기 종료(수동 토글)")
        return starts > stops

    def test_selected_text_becomes_a_term_without_starting_a_session(self):
        self.write_settings(terms=["existing"])
        app = self.start_program()
        window = SelectWindow(self.env, "say  quillet  now")
        self.windows.append(window)
        window.command("select 4 14")  # "  quillet  ", trimmed on registration
        self.press_hotkey()
        self.wait_for_log("단어 등록(선택): quillet")
        self.assertEqual(self.read_settings()["terms"], ["existing", "quillet"])
        messages = self.log_messages()
        self.assertIn("알림 표시: 단어 등록: quillet", messages)
        self.assertNotIn("받아쓰기 시작", messages)
        self.assertEqual(self.server.connections, [])
        self.quit_program(app)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    options, rest = parser.parse_known_args()
    BINARY = os.path.abspath(options.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
