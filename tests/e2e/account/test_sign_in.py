#!/usr/bin/python3
"""Sign-in and sign-out end to end: the real program's settings page asks for `google_login`
through the bridge, the desktop's default browser (fake_browser.py) follows the authorisation
address to a local stand-in for Google, which sends it back to the program's loopback listener;
the code and the ID token are exchanged with the stand-in, the session token lands in the settings
file, a dictation then runs with it, and signing out makes the next press ask for a sign-in.

Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS of a private test desktop with a window manager
(tests/support/desktop.sh provides one). Usage: test_sign_in.py --binary PATH [unittest args]
"""
import argparse
import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(TESTS, "e2e", "dictation"))
sys.path.insert(0, os.path.join(TESTS, "support"))
from program_home import SNI_HOST, ProgramHome, TestMicrophone, wait_for, wait_for_tray_host  # noqa: E402
from stt_server import SttServer  # noqa: E402
from test_dictation import TEXT_WINDOW_TITLE, TextWindow  # noqa: E402

FAKE_BROWSER = os.path.join(HERE, "fake_browser.py")
BINARY = None
CLIENT_ID = "e2e-client.apps.example"
CLIENT_SECRET = "e2e-secret"
CODE = "4/e2e-code"
ID_TOKEN = "e2e-id-token"
SESSION = "e2e-session-1"
SETTINGS_TITLE = "퀼렛 설정"
TOKENS = [{"text": "로그인 후", "is_final": True, "start_ms": 100, "end_ms": 600},
          {"text": " dictation", "is_final": True, "start_ms": 700, "end_ms": 1100}]


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")


class Accounts:
    """Google's authorisation and token endpoints and the service's account operations, as a
    handler of SttServer's plain HTTP requests. Every request is recorded."""

    def __init__(self):
        self.requests = []
        self.challenge = None
        self.state = None

    def __call__(self, method, target, headers, body):
        self.requests.append((method, target, headers, body))
        path, _, query = target.partition("?")
        params = dict(urllib.parse.parse_qsl(query))
        if method == "GET" and path == "/o/oauth2/v2/auth":
            if params.get("client_id") != CLIENT_ID or params.get("code_challenge_method") != "S256":
                return "400 Bad Request", {}, b"bad client"
            self.challenge, self.state = params["code_challenge"], params["state"]
            back = params["redirect_uri"] + "?" + urllib.parse.urlencode(
                {"state": params["state"], "code": CODE, "scope": "email"}, quote_via=urllib.parse.quote, safe="")
            return "302 Found", {"Location": back}, b""
        if method == "POST" and path == "/token":
            form = dict(urllib.parse.parse_qsl(body.decode()))
            good = (form.get("code") == CODE and form.get("client_id") == CLIENT_ID
                    and form.get("client_secret") == CLIENT_SECRET and form.get("grant_type") == "authorization_code"
                    and form.get("redirect_uri", "").startswith("http://127.0.0.1:")
                    and s256(form.get("code_verifier", "")) == self.challenge)
            if not good:
                return "400 Bad Request", self.json_type, b'{"error":"invalid_grant"}'
            return "200 OK", self.json_type, json.dumps({"id_token": ID_TOKEN}).encode()
        if method == "POST" and path == "/auth/google":
            if json.loads(body or b"{}").get("id_token") != ID_TOKEN:
                return "401 Unauthorized", self.json_type, b'{"detail":"bad id token"}'
            return "200 OK", self.json_type, json.dumps({"session_token": SESSION}).encode()
        if method == "GET" and path == "/me":
            if headers.get("authorization") != "Bearer " + SESSION:
                return "401 Unauthorized", self.json_type, b'{"detail":"expired"}'
            return "200 OK", self.json_type, b'{"email":"user@example.com","sub":"1234567890"}'
        if method == "POST" and path == "/auth/logout":
            return "200 OK", self.json_type, b"{}"
        return "404 Not Found", {}, b""

    json_type = {"Content-Type": "application/json"}

    def calls(self, method, path):
        return [r for r in self.requests if r[0] == method and r[1].partition("?")[0] == path]


class SignInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quillet-e2e-sign-in-")
        cls.microphone = TestMicrophone(os.path.join(cls.work, "mic"))
        cls.pulse_server = cls.microphone.pulse_server
        cls.host = subprocess.Popen([sys.executable, SNI_HOST, "serve"])
        wait_for_tray_host()

    @classmethod
    def tearDownClass(cls):
        cls.host.terminate()
        cls.host.wait()
        cls.microphone.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.server = SttServer()
        self.server.mode = "greet"
        self.server.tokens = TOKENS
        self.accounts = Accounts()
        self.server.http_handler = self.accounts
        self.home = tempfile.mkdtemp(prefix="home-", dir=self.work)
        self.browser_out = os.path.join(self.home, "browser.jsonl")
        self.program_home = ProgramHome(
            self.home, PULSE_SERVER=self.pulse_server, FAKE_BROWSER_OUT=self.browser_out,
            QUILLET_GOOGLE_CLIENT_ID=CLIENT_ID, QUILLET_GOOGLE_CLIENT_SECRET=CLIENT_SECRET,
            QUILLET_GOOGLE_AUTH_URL=self.server.url + "/o/oauth2/v2/auth",
            QUILLET_GOOGLE_TOKEN_URL=self.server.url + "/token")
        self.env = self.program_home.env
        self.install_default_browser()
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
        sys.stderr.write(f"app.log of {self.id()}:\n" + "\n".join(self.program_home.log_messages()) + "\n")
        shutil.rmtree(self.home, ignore_errors=True)

    def install_default_browser(self):
        """fake_browser.py as the desktop's handler of web addresses, in the program's own XDG folders."""
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "quillet-test-browser.desktop"), "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test Browser\nNoDisplay=true\n"
                    f"Exec={sys.executable} {FAKE_BROWSER} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w", encoding="utf-8") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=quillet-test-browser.desktop\n"
                    "x-scheme-handler/https=quillet-test-browser.desktop\n")

    # -- helpers ---------------------------------------------------------------------------
    def write_settings(self, **values):
        settings = {"server_url": self.server.url, "auth_token": "", "language_hints": ["ko"]}
        settings.update(values)
        os.makedirs(os.path.dirname(self.program_home.settings_path), exist_ok=True)
        with open(self.program_home.settings_path, "w", encoding="utf-8") as f:
            json.dump(settings, f)

    def read_settings(self):
        with open(self.program_home.settings_path, encoding="utf-8") as f:
            return json.load(f)

    def messages(self):
        return self.program_home.log_messages()

    def wait_for_log(self, message, timeout=20):
        wait_for(lambda: message in self.messages(), timeout=timeout, what=f"log line {message!r}")

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)

    def press_in_settings(self, key, until, what):
        """Brings the settings window to the front and presses `key` in its page until `until()`
        holds (the page may still be loading at the first press)."""
        def attempt():
            self.launch("--settings")
            self.xdotool("search", "--name", f"^{SETTINGS_TITLE}$", "windowactivate", "--sync")
            self.xdotool("key", "--clearmodifiers", key)
            try:
                wait_for(until, timeout=3, what=what)
                return True
            except AssertionError:
                return False
        wait_for(attempt, timeout=60, what=what)

    def launch(self, *args):
        self.assertEqual(subprocess.run([BINARY, *args], env=self.env, timeout=20).returncode, 0)

    def press_hotkey(self):
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+space"], check=True, env=self.env)

    def browser_visits(self):
        try:
            with open(self.browser_out, encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    # -- the test --------------------------------------------------------------------------
    def test_sign_in_from_the_page_then_dictate_then_sign_out(self):
        self.write_settings(terms=["kept"])
        app = subprocess.Popen([BINARY], env=self.env)
        self.processes.append(app)
        wait_for(lambda: self.program_home.tray_items(), timeout=60, what="the tray icon (setup done)")

        # The sign-in button has the focus of a signed-out page: Enter signs in.
        self.press_in_settings("Return", lambda: "google_login: 브라우저 열기 완료 — 콜백 대기" in self.messages(),
                               "the sign-in to start")
        self.wait_for_log("google_login: 세션 토큰 저장 완료", timeout=60)
        settings = self.read_settings()
        self.assertEqual(settings["auth_token"], SESSION)
        self.assertEqual(settings["terms"], ["kept"], "the rest of the settings stays")
        self.assertEqual(stat.S_IMODE(os.stat(self.program_home.settings_path).st_mode), 0o600)

        visits = wait_for(self.browser_visits, what="the browser's visit")
        self.assertEqual(len(visits), 1)
        visit = visits[0]
        self.assertTrue(visit["final"].startswith("http://127.0.0.1:"), visit)
        self.assertEqual(visit["status"], 200)
        self.assertIn("<title>퀼렛 — 로그인 완료</title>", visit["page"])
        self.assertIn("<kbd>⌃ Ctrl</kbd> + <kbd>⇧ Shift</kbd> + <kbd>Space</kbd> 를 눌러", visit["page"])
        self.assertEqual(len(self.accounts.calls("POST", "/token")), 1)
        self.assertEqual(len(self.accounts.calls("POST", "/auth/google")), 1)
        log = "\n".join(self.messages())
        for secret in (CODE, "e2e-code", ID_TOKEN, SESSION, CLIENT_SECRET):
            self.assertNotIn(secret, log)
        # The page then asks who is signed in.
        wait_for(lambda: self.accounts.calls("GET", "/me"), what="the page's account check")

        # A dictation starts with the new token, without the sign-in notice.
        window = TextWindow(self.env)
        self.windows.append(window)
        self.press_hotkey()
        self.wait_for_log("받아쓰기 시작")
        self.server.wait(lambda: self.server.connections, what="the STT connection")
        self.assertEqual(self.server.connections[0].path, "/stt?token=" + SESSION)
        wait_for(lambda: window.text() == "로그인 후 dictation", what="the dictated text")
        time.sleep(0.6)  # past the repeat guard
        self.press_hotkey()
        self.wait_for_log("받아쓰기 종료(수동 토글)")
        self.assertNotIn("알림 표시: 로그인이 필요해요. 설정에서 Google로 로그인해 주세요.", self.messages())

        # Signing out from the page: the button took the focus after the sign-in.
        self.press_in_settings("Return", lambda: "로그아웃: 로컬 토큰 제거 + 서버 취소 시도" in self.messages(),
                               "the sign-out")
        logouts = self.accounts.calls("POST", "/auth/logout")
        self.assertEqual(len(logouts), 1)
        self.assertEqual(logouts[0][2].get("authorization"), "Bearer " + SESSION)
        self.assertEqual(self.read_settings()["auth_token"], "")

        # The next press asks for a sign-in (the sign-out can be quicker than the repeat guard).
        subprocess.run(["xdotool", "search", "--name", f"^{TEXT_WINDOW_TITLE}$", "windowactivate", "--sync"],
                       env=self.env, check=False)
        time.sleep(0.6)  # past the repeat guard
        self.press_hotkey()
        self.wait_for_log("알림 표시: 로그인이 필요해요. 설정에서 Google로 로그인해 주세요.")
        self.assertEqual(len(self.server.connections), 1)
        self.assertTrue(self.program_home.click_tray("종료"))
        self.assertEqual(app.wait(timeout=20), 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    options, rest = parser.parse_known_args()
    BINARY = os.path.abspath(options.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
