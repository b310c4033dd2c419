#!/usr/bin/python3
"""The stand-in under bad input: audio before the configuration, a configuration that is not JSON,
a 10 MB frame, a stalled client, 50 sessions at once, an unknown token, a sign-in approval that
was never asked for. Each gets a clear error frame, close code or status, and the stand-in keeps
serving. Usage: test_bad_input.py --binary PATH/quillet-localserver [unittest args]"""
import argparse
import base64
import json
import os
import socket
import struct
import subprocess
import sys
import unittest
import urllib.error
import urllib.parse
import urllib.request

BINARY = None
CONFIG = {"audio_format": "pcm_s16le", "context": {"general": [], "terms": []}, "enable_endpoint_detection": True,
          "language_hints": ["en"], "language_hints_strict": True, "max_endpoint_delay_ms": 800, "num_channels": 1,
          "sample_rate": 16000}


class Client:
    """A plain RFC 6455 client: enough to send what a broken client sends."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        self.status = int(head.split()[1])

    def send(self, opcode, payload):
        mask = os.urandom(4)
        length = len(payload)
        if length < 126:
            head = struct.pack(">BB", 0x80 | opcode, 0x80 | length)
        elif length < 65536:
            head = struct.pack(">BBH", 0x80 | opcode, 0x80 | 126, length)
        else:
            head = struct.pack(">BBQ", 0x80 | opcode, 0x80 | 127, length)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) if length < 65536 else \
            (int.from_bytes(payload, "big") ^ int.from_bytes((mask * (length // 4 + 1))[:length], "big")).to_bytes(length, "big")
        try:
            self.sock.sendall(head + mask + masked)
        except OSError:
            pass

    def text(self, value):
        self.send(1, value.encode() if isinstance(value, str) else value)

    def read(self):
        """(opcode, payload) of the next frame, or (None, b"") when the connection ended."""
        def exact(count):
            data = b""
            while len(data) < count:
                chunk = self.sock.recv(count - len(data))
                if not chunk:
                    raise EOFError
                data += chunk
            return data
        try:
            first, second = exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", exact(8))[0]
            return first & 0x0F, exact(length)
        except (EOFError, OSError):
            return None, b""

    def close(self):
        self.sock.close()


class BadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = subprocess.Popen([BINARY, "--quiet"], stdout=subprocess.PIPE, text=True)
        cls.address = cls.server.stdout.readline().strip()
        cls.port = int(cls.address.rsplit(":", 1)[1])
        cls.token = cls.sign_in()

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=10)

    @classmethod
    def sign_in(cls):
        redirect = "http://127.0.0.1:9/callback"
        page = urllib.request.urlopen(cls.address + "/o/oauth2/v2/auth?" + urllib.parse.urlencode(
            {"client_id": "c", "redirect_uri": redirect, "response_type": "code", "state": "s"})).read().decode()
        request_id = page.split('name="request" value="')[1].split('"')[0]

        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args):
                return None
        opener = urllib.request.build_opener(NoRedirect)
        try:
            opener.open(cls.address + "/o/oauth2/v2/auth/approve", data=f"request={request_id}".encode())
        except urllib.error.HTTPError as back:
            location = back.headers["Location"]
        code = urllib.parse.parse_qs(urllib.parse.urlparse(location).query)["code"][0]
        token = json.loads(urllib.request.urlopen(cls.address + "/token", data=urllib.parse.urlencode(
            {"grant_type": "authorization_code", "code": code, "client_id": "c", "redirect_uri": redirect}).encode()).read())
        session = urllib.request.urlopen(urllib.request.Request(
            cls.address + "/auth/google", data=json.dumps({"id_token": token["id_token"]}).encode(),
            headers={"Content-Type": "application/json"})).read()
        return json.loads(session)["session_token"]

    def still_serving(self):
        self.assertEqual(self.server.poll(), None, "the stand-in is still running")
        posts = json.loads(urllib.request.urlopen(self.address + "/posts?category=notice&limit=20", timeout=10).read())
        self.assertIn("posts", posts)

    def session(self):
        client = Client(self.port, "/stt?token=" + self.token)
        self.assertEqual(client.status, 101)
        return client

    def error_then_close(self, client):
        opcode, payload = client.read()
        self.assertEqual(opcode, 1, payload)
        error = json.loads(payload)
        opcode, payload = client.read()
        self.assertEqual(opcode, 8)
        return error, struct.unpack(">H", payload[:2])[0]

    def test_broken_sessions_get_an_error_frame_and_a_close(self):
        cases = [
            ("audio first", lambda c: c.send(2, b"\0\0" * 1600), "no_config", 1008),
            ("config not JSON", lambda c: c.text("{not json"), "bad_config", 1007),
            ("config of another rate", lambda c: c.text(json.dumps(dict(CONFIG, sample_rate=8000))), "bad_config", 1007),
            ("Korean only", lambda c: c.text(json.dumps(dict(CONFIG, language_hints=["ko"]))), "unsupported_language",
             1000),
        ]
        for name, send, code, close in cases:
            with self.subTest(name):
                client = self.session()
                send(client)
                error, close_code = self.error_then_close(client)
                self.assertEqual(error["error_code"], code)
                self.assertTrue(error["error_message"])
                self.assertEqual(close_code, close)
                client.close()
        self.still_serving()

    def test_unknown_token_is_closed_with_4001(self):
        client = Client(self.port, "/stt?token=never-issued")
        self.assertEqual(client.status, 101)
        client.text(json.dumps(CONFIG))
        opcode, payload = client.read()
        self.assertEqual(opcode, 8)
        self.assertEqual(struct.unpack(">H", payload[:2])[0], 4001)
        client.close()
        self.still_serving()

    def test_a_10_mb_frame_ends_that_session_only(self):
        client = self.session()
        client.text(json.dumps(CONFIG))
        client.send(2, b"\x01" * (10 << 20))
        opcode, payload = client.read()
        while opcode not in (8, None):
            opcode, payload = client.read()
        if opcode == 8:
            self.assertEqual(struct.unpack(">H", payload[:2])[0], 1009)
        client.close()
        self.still_serving()

    def test_fifty_sessions_at_once_and_a_stalled_one(self):
        stalled = self.session()
        stalled.text(json.dumps(CONFIG))
        clients = [self.session() for _ in range(50)]
        for client in clients:
            client.text(json.dumps(CONFIG))
        busy = 0
        for client in clients:
            client.sock.settimeout(3)
            opcode, payload = client.read()
            if opcode == 1 and json.loads(payload).get("error_code") == "busy":
                busy += 1
            client.sock.settimeout(20)
        # A few recognisers serve; the rest are told to come back later.
        self.assertGreaterEqual(busy, 45)
        self.still_serving()
        for client in clients:
            client.close()
        stalled.close()

    def test_an_approval_never_asked_for_is_refused(self):
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(self.address + "/o/oauth2/v2/auth/approve", data=b"request=req-guess")
        self.assertEqual(refused.exception.code, 400)
        self.still_serving()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    options, rest = parser.parse_known_args()
    BINARY = os.path.abspath(options.binary)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
