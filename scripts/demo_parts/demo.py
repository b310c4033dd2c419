#!/usr/bin/python3
"""The main job, shown on a headless machine: a private desktop (Xvfb, session bus, window manager),
a virtual microphone, the local stand-in of the service and Quillet itself. Signs in through the
stand-in's page, opens a text window, presses the hotkey, speaks English sentences (espeak-ng) into
the microphone, presses again, and prints what arrived in the window next to what was said, with
the word error rate; saves a screenshot of the desktop while dictating.

Run by scripts/demo under tests/support/desktop.sh. Exit status 0 when the text arrived."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "dictation"))
from program_home import SNI_HOST, ProgramHome, TestMicrophone, wait_for, wait_for_tray_host  # noqa: E402
from test_dictation import TextWindow  # noqa: E402
from word_error_rate import word_error_rate, words  # noqa: E402

BROWSER = os.path.join(HERE, "local_browser.py")
SENTENCES = [
    "the quick brown fox jumps over the lazy dog",
    "please send the report to the team before friday",
    "we will meet in the conference room at ten",
]


def screenshot(path):
    code = ("import gi, sys\ngi.require_version('Gdk', '3.0')\nfrom gi.repository import Gdk\n"
            "w = Gdk.get_default_root_window()\n"
            "Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height()).savev(sys.argv[1], 'png', [], [])\n")
    return subprocess.run(["/usr/bin/python3", "-c", code, path], capture_output=True).returncode == 0


class Demo:
    def __init__(self, build, out, sentences, say):
        self.build, self.out, self.sentences, self.say = build, out, sentences, say
        self.work = tempfile.mkdtemp(prefix="quillet-demo-")
        self.cleanups = []

    def close(self):
        for cleanup in reversed(self.cleanups):
            try:
                cleanup()
            except Exception:  # noqa: BLE001 - tearing down as much as possible
                pass
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)

        def stop():
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
        self.cleanups.append(stop)
        return process

    def run(self):
        os.makedirs(self.out, exist_ok=True)
        self.say("• desktop, tray and microphone")
        self.start([sys.executable, SNI_HOST, "serve"])
        wait_for_tray_host()
        microphone = TestMicrophone(os.path.join(self.work, "mic"))
        self.cleanups.append(microphone.stop)
        pulse_server = microphone.pulse_server

        self.say("• local server")
        server_log = open(os.path.join(self.out, "localserver.log"), "w", encoding="utf-8")
        server = self.start([os.path.join(self.build, "localserver", "quillet-localserver")],
                            stdout=subprocess.PIPE, stderr=server_log, text=True)
        address = server.stdout.readline().strip()
        if not address.startswith("http://127.0.0.1:"):
            raise RuntimeError("the local server did not start")
        threading.Thread(target=shutil.copyfileobj, args=(server.stdout, server_log), daemon=True).start()
        self.say(f"  {address}")

        home = ProgramHome(os.path.join(self.work, "home"), PULSE_SERVER=pulse_server,
                           DEMO_BROWSER_LOG=os.path.join(self.out, "browser.log"),
                           QUILLET_GOOGLE_CLIENT_ID="quillet-local", QUILLET_GOOGLE_CLIENT_SECRET="quillet-local",
                           QUILLET_GOOGLE_AUTH_URL=address + "/o/oauth2/v2/auth",
                           QUILLET_GOOGLE_TOKEN_URL=address + "/token")
        env = home.env
        self.install_browser(env)
        os.makedirs(os.path.dirname(home.settings_path), exist_ok=True)
        with open(home.settings_path, "w", encoding="utf-8") as f:
            f.write('{"server_url": "%s", "language_hints": ["en"], "language": "en"}\n' % address)
        self.cleanups.append(lambda: shutil.copy(home.log_path, os.path.join(self.out, "app.log"))
                             if os.path.exists(home.log_path) else None)

        self.say("• Quillet")
        binary = os.path.join(self.build, "src", "quillet")
        app = self.start([binary], env=env)
        wait_for(home.tray_items, timeout=60, what="Quillet in the tray")

        self.say("• sign-in through the local page")
        log = home.log_messages

        def press_sign_in():
            subprocess.run([binary, "--settings"], env=env, timeout=20)
            subprocess.run(["xdotool", "search", "--name", "^퀼렛 설정$", "windowactivate", "--sync"], env=env,
                           capture_output=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=env)
            try:
                wait_for(lambda: "google_login: 브라우저 열기 완료 — 콜백 대기" in log(), timeout=3)
                return True
            except AssertionError:
                return False
        wait_for(press_sign_in, timeout=60, what="the sign-in to start")
        wait_for(lambda: "google_login: 세션 토큰 저장 완료" in log(), timeout=60, what="the sign-in")
        self.say("  signed in as the local user")

        subprocess.run(["xdotool", "search", "--name", "^퀼렛 설정$", "windowminimize"], env=env, capture_output=True)
        self.say("• dictation into a text window")
        window = TextWindow(env)
        self.cleanups.append(window.close)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+space"], env=env, check=True)
        wait_for(lambda: "받아쓰기 시작" in log(), what="the dictation to start")
        time.sleep(0.5)
        shot = os.path.join(self.out, "desktop.png")
        for index, sentence in enumerate(self.sentences):
            wav = os.path.join(self.work, f"sentence{index}.wav")
            subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", wav, sentence], check=True,
                           capture_output=True)
            self.say(f"  speaking: {sentence}")
            microphone.play(wav)
            time.sleep(1.2)  # a pause between sentences, as a speaker makes
        # Everything said has arrived once the text stops changing, after its first words: a
        # recogniser on a loaded machine can lag the speech by more than the pause awaited.
        settled = {"text": None, "since": time.monotonic()}

        def text_settled(first_words=False):
            text = window.text()
            if text != settled["text"]:
                settled.update(text=text, since=time.monotonic())
            return (bool(text) or not first_words) and time.monotonic() - settled["since"] > 2.0
        try:
            wait_for(lambda: text_settled(first_words=True), timeout=60, what="the first words")
        except AssertionError:
            pass  # nothing arrived: the word error rate below says so
        screenshot(shot)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+space"], env=env, check=True)
        wait_for(lambda: "받아쓰기 종료(수동 토글)" in log(), what="the dictation to end")
        settled["since"] = time.monotonic()
        wait_for(text_settled, timeout=30, what="the last text")
        typed = window.text()
        if home.click_tray("종료"):
            app.wait(timeout=20)

        spoken = " ".join(self.sentences)
        rate = word_error_rate(spoken, typed)
        self.say("")
        self.say(f"spoken: {spoken}")
        self.say(f"typed:  {typed}")
        self.say(f"word error rate: {rate:.0%} ({len(words(spoken))} words)")
        self.say(f"screenshot: {shot}" if os.path.exists(shot) else "screenshot: (none)")
        return typed, rate


    def install_browser(self, env):
        applications = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "quillet-demo-browser.desktop"), "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Demo Browser\nNoDisplay=true\n"
                    f"Exec=/usr/bin/python3 {BROWSER} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w", encoding="utf-8") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=quillet-demo-browser.desktop\n"
                    "x-scheme-handler/https=quillet-demo-browser.desktop\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sentence", action="append", help="say this instead of the built-in sentences")
    parser.add_argument("--max-wer", type=float, default=1.0, help="fail above this word error rate")
    options = parser.parse_args()
    demo = Demo(options.build, options.out, options.sentence or SENTENCES, lambda line: print(line, flush=True))
    try:
        typed, rate = demo.run()
    finally:
        demo.close()
    return 0 if typed.strip() and rate <= options.max_wer else 1


if __name__ == "__main__":
    sys.exit(main())
