#!/usr/bin/python3
"""Dictation end to end on a KDE Plasma Wayland session: the real program on its KDE backends
claims its hotkey from KDE's global-shortcut service (run by KWin), the keys are pressed on KWin's
own keyboard input, speech is played into a PulseAudio virtual microphone, a scripted STT server on
127.0.0.1 answers, and the words arrive through IBus (ibus-hangul in Hangul mode) in a GTK window
running natively on Wayland, which keeps the focus while the indicator shows. Without an input
method the program types with the keys of KWin's layout, and a text with Hangul is not typed: the
user is told why.

Needs the session of tests/support/kwin_desktop.sh, with tests/support/input_method.sh ibus inside
for the tests named "ibus".
Usage: test_dictation_kde.py --binary PATH --keys PATH (the tests' KWin keyboard) [-k NAME]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TESTS, "support"))
from screen_shot import changed_share, kwin_shot  # noqa: E402
from program_home import SNI_HOST, ProgramHome, TestMicrophone, wait_for, wait_for_tray_host  # noqa: E402
from stt_server import SttServer  # noqa: E402
from test_dictation import TEXT_WINDOW_TITLE, TextWindow  # noqa: E402

BINARY = None
KEYS = None
TOKEN = "e2e-kde-token"
SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800  # the session's virtual screen
SCRIPTED_TOKENS = [
    {"text": "안녕하세요", "is_final": True, "start_ms": 100, "end_ms": 600},
    {"text": " quillet", "is_final": True, "start_ms": 700, "end_ms": 1100},
]
EXPECTED_TEXT = "안녕하세요 quillet"
LATIN_TOKENS = [
    {"text": "Hello", "is_final": True, "start_ms": 100, "end_ms": 600},
    {"text": " quillet!", "is_final": True, "start_ms": 700, "end_ms": 1100},
]
LATIN_TEXT = "Hello quillet!"
NEEDS_INPUT_METHOD_NOTICE = "받아쓴 글을 넣지 못했어요. 한글은 입력기(IBus, fcitx5)를 켜야 이 앱에 넣을 수 있어요."
KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE = 29, 42, 57
REPEAT_GUARD_S = 0.6  # presses closer than 500 ms are taken as one
ACTION = "['quillet', 'toggle', 'Quillet', '받아쓰기 시작/중지']"


def hotkey():
    """Ctrl+Shift+Space, pressed and let go on KWin's keyboard input."""
    codes = (KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE)
    subprocess.run([KEYS, *[f"+{c}" for c in codes], *[f"-{c}" for c in reversed(codes)]], check=True)


def kglobalaccel(method, *args):
    return subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.kglobalaccel", "--object-path",
                           "/kglobalaccel", "--method", f"org.kde.KGlobalAccel.{method}", *args],
                          capture_output=True, text=True, check=True).stdout.strip()


def kwin_windows(work, round_number):
    """KWin's own list of the windows it shows: caption, whether active, window type, geometry."""
    marker = f"quillet-window-{round_number}"
    script = os.path.join(work, f"{marker}.js")
    with open(script, "w", encoding="utf-8") as f:
        f.write("var list = workspace.clientList();\n"
                "for (var i = 0; i < list.length; i++) { var w = list[i];\n"
                f"  print('{marker}|' + w.caption + '|' + w.active + '|' + w.windowType + '|' + w.x + '|' + w.y +"
                "  '|' + w.width + '|' + w.height); }\n"
                f"print('{marker}|end');\n")
    kwin = ["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Scripting", "--method"]
    subprocess.run([*kwin, "org.kde.kwin.Scripting.loadScript", script, marker], check=True, capture_output=True)
    subprocess.run([*kwin, "org.kde.kwin.Scripting.start"], check=True, capture_output=True)

    def printed():
        with open(os.environ["KWIN_LOG"], encoding="utf-8", errors="replace") as log:
            return [line.strip().split("|")[1:] for line in log if f"{marker}|" in line]
    wait_for(lambda: ["end"] in printed(), what="KWin's window list")
    subprocess.run([*kwin, "org.kde.kwin.Scripting.unloadScript", marker], check=True, capture_output=True)
    return [dict(zip(("caption", "active", "type", "x", "y", "width", "height"), w)) for w in printed() if w != ["end"]]


class KdeDictationTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillet-e2e-kde-")
        self.microphone = TestMicrophone(os.path.join(self.work, "mic"))
        self.speech = os.path.join(self.work, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-w", self.speech, "hello quillet dictation"], check=True,
                       capture_output=True)
        self.host = subprocess.Popen([sys.executable, SNI_HOST, "serve"])
        wait_for_tray_host()
        # The session's input method, when it runs one.
        ibus = {}
        if os.environ.get("GTK_IM_MODULE") == "ibus":
            ibus["IBUS_ADDRESS"] = subprocess.run(["ibus", "address"], capture_output=True, text=True,
                                                  check=True).stdout.strip()
        self.program_home = ProgramHome(os.path.join(self.work, "home"), PULSE_SERVER=self.microphone.pulse_server,
                                        **ibus)
        self.env = self.program_home.env
        # The session's runtime folder, where the compositor's socket is.
        self.env["XDG_RUNTIME_DIR"] = os.environ["XDG_RUNTIME_DIR"]
        self.server = SttServer()
        self.server.tokens = SCRIPTED_TOKENS
        os.makedirs(os.path.dirname(self.program_home.settings_path), exist_ok=True)
        with open(self.program_home.settings_path, "w", encoding="utf-8") as f:
            json.dump({"server_url": self.server.url, "auth_token": TOKEN, "language_hints": ["ko"]}, f)
        self.program = None
        self.window = None

    def tearDown(self):
        if self.window:
            self.window.close()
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

    def wait_for_log(self, message, count=1):
        wait_for(lambda: self.program_home.log_messages().count(message) >= count, what=f"log line {message!r}")

    def install_desktop_entry(self):
        """The program's desktop entry where the session finds it, as scripts/install writes it:
        KWin lists its windows to the program that entry names."""
        applications = os.environ["KWIN_APPLICATIONS"]
        with open(os.path.join(TESTS, "..", "desktop", "quillet.desktop"), encoding="utf-8") as f:
            entry = "".join(f"Exec={BINARY}\n" if line.startswith("Exec=") else line for line in f)
        with open(os.path.join(applications, "quillet.desktop"), "w", encoding="utf-8") as f:
            f.write(entry)

    def test_the_kde_shortcut_runs_a_whole_session_typed_through_ibus(self):
        self.install_desktop_entry()
        self.program = subprocess.Popen([BINARY], env=self.env)
        wait_for(lambda: self.program_home.tray_items(), timeout=60, what="the tray icon (setup done)")
        messages = self.program_home.log_messages()
        self.assertIn("데스크톱: KDE Wayland (입력기로 입력, X11 앱은 XWayland로)", messages)
        self.assertIn("핫키: KDE 전역 단축키로 등록", messages)
        # KWin lists its windows to the program its installed entry names.
        self.assertFalse([m for m in messages if m.startswith("앞쪽 앱")], messages)
        # The desktop's shortcut settings list it under the program's name, with its keys.
        self.assertEqual(kglobalaccel("shortcut", ACTION), "([100663328],)")

        self.window = TextWindow(dict(os.environ, GDK_BACKEND="wayland"))
        before = kwin_shot(SCREEN_WIDTH, SCREEN_HEIGHT)
        hotkey()
        self.wait_for_log("받아쓰기 시작")
        self.server.wait(lambda: self.server.connections and self.server.connections[0].config is not None,
                         what="the configuration frame")
        self.microphone.play(self.speech)
        connection = self.server.connections[0]
        self.server.wait(lambda: connection.tokens_sent_at is not None, what="speech at the server")
        wait_for(lambda: self.window.text() == EXPECTED_TEXT, what=f"{EXPECTED_TEXT!r} in the text field")
        # The indicator shows above, and the window being typed into keeps the focus.
        windows = kwin_windows(self.work, 1)
        target = [w for w in windows if w["caption"] == TEXT_WINDOW_TITLE]
        others = [w for w in windows if w["caption"] != TEXT_WINDOW_TITLE]
        self.assertEqual([w["active"] for w in target], ["true"], windows)
        # A layer surface in the screen's top-right corner, never active.
        self.assertEqual(len(others), 1, windows)
        self.assertEqual(others[0]["active"], "false")
        self.assertGreater(int(others[0]["x"]), 640, windows)
        self.assertLess(int(others[0]["y"]), 100, windows)
        # And KWin shows it there, above what was on the screen before, once its page has
        # painted (on a loaded machine some time after the surface is mapped).
        place = [int(others[0][key]) for key in ("x", "y", "width", "height")]
        wait_for(lambda: changed_share(before, kwin_shot(SCREEN_WIDTH, SCREEN_HEIGHT), *place) > 0.3,
                 what="the indicator on the screen")
        hotkey()
        self.wait_for_log("받아쓰기 종료(수동 토글)")
        self.server.wait(lambda: connection.end_marker, what="the end-of-audio marker")
        self.server.wait(lambda: connection.closed, what="the program to drop the connection")
        messages = self.program_home.log_messages()
        self.assertIn("입력기: IBus 입력기로 글자를 넣어요", messages)
        self.assertEqual(len(self.server.connections), 1)
        self.assertEqual(self.window.text(), EXPECTED_TEXT, "nothing typed twice after the stop")
        # The user's engine is selected again.
        engine = subprocess.run(["ibus", "engine"], capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(engine, "hangul")
        self.assertIsNone(self.program.poll(), "the program still runs")

        # Quitting gives the keys back to the desktop.
        self.assertTrue(self.program_home.click_tray("종료"))
        self.assertEqual(self.program.wait(timeout=20), 0)
        self.assertEqual(kglobalaccel("shortcut", ACTION), "(@ai [],)")

    def press_hotkey(self):
        """The hotkey, at least half a second after the previous press, which the program would
        take for a repeated press and ignore."""
        wait = getattr(self, "last_press", 0) + REPEAT_GUARD_S - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        hotkey()
        self.last_press = time.monotonic()

    def dictate(self, tokens):
        """One session: the hotkey, speech the server answers with `tokens`."""
        self.server.tokens = tokens
        count = len(self.server.connections)
        starts = self.program_home.log_messages().count("받아쓰기 시작")
        self.press_hotkey()
        self.wait_for_log("받아쓰기 시작", starts + 1)
        self.server.wait(lambda: len(self.server.connections) > count and
                         self.server.connections[count].config is not None, what="the configuration frame")
        self.microphone.play(self.speech)
        connection = self.server.connections[count]
        self.server.wait(lambda: connection.tokens_sent_at is not None, what="speech at the server")
        return connection

    def test_without_an_input_method_the_layouts_keys_type_and_hangul_is_told_not_typed(self):
        self.install_desktop_entry()
        self.program = subprocess.Popen([BINARY], env=self.env)
        wait_for(lambda: self.program_home.tray_items(), timeout=60, what="the tray icon (setup done)")
        self.window = TextWindow(dict(os.environ, GDK_BACKEND="wayland"))

        # KWin takes the program's keys (its installed entry asks for them): a Latin text arrives.
        connection = self.dictate(LATIN_TOKENS)
        wait_for(lambda: self.window.text() == LATIN_TEXT, what=f"{LATIN_TEXT!r} in the text field")
        self.press_hotkey()
        self.server.wait(lambda: connection.closed, what="the program to drop the connection")
        self.assertIn("입력기: 키 입력으로 보내요", self.program_home.log_messages())

        # Hangul has no key on the layout: nothing of that text is typed, and once the session has
        # ended (the indicator gone) the user is told why.
        connection = self.dictate(SCRIPTED_TOKENS)
        self.wait_for_log("타이핑 주입 실패: failed creating event to enter the text")
        self.press_hotkey()
        self.wait_for_log("알림 표시: " + NEEDS_INPUT_METHOD_NOTICE)
        self.server.wait(lambda: connection.closed, what="the program to drop the connection")
        self.assertEqual(self.window.text(), LATIN_TEXT)
        messages = self.program_home.log_messages()
        self.assertEqual(messages.count("알림 표시: " + NEEDS_INPUT_METHOD_NOTICE), 1)
        # Only after the press that stopped the session (whose own "ended" line the session's end
        # may overtake).
        last_press = len(messages) - 1 - messages[::-1].index("토글 입력")
        self.assertLess(last_press, messages.index("알림 표시: " + NEEDS_INPUT_METHOD_NOTICE), messages)
        self.assertTrue(self.program_home.click_tray("종료"))
        self.assertEqual(self.program.wait(timeout=20), 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--keys", required=True)
    args, rest = parser.parse_known_args()
    BINARY = os.path.abspath(args.binary)
    KEYS = os.path.abspath(args.keys)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
