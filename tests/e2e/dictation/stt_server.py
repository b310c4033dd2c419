"""A scriptable speech-to-text server on 127.0.0.1 for the end-to-end tests (plain ws, stdlib only).

Each connection is recorded (request path, configuration frame, audio bytes and loudest sample,
end-of-audio marker). What the server does is chosen per test with `mode`:

  "speech"  once audio louder than SPEECH_PEAK has arrived, reply once with the scripted final
            tokens; answer the end-of-audio marker with {"finished": true}
  "greet"   reply with the scripted final tokens right after the configuration frame, and
            answer the end-of-audio marker with {"finished": true}
  "close"   after the configuration frame, close with `close_code` and `close_reason`
  "refuse"  answer the upgrade with `refuse_status` (e.g. "401 Unauthorized")

Plain HTTP requests on the same port are answered by `http_handler` when a test sets one, else
with a 404; they are not counted as connections.
"""
import base64
import hashlib
import json
import socket
import struct
import threading
import time

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# Espeak speech peaks far above this; the silent keep-alive of the test microphone is 0.
SPEECH_PEAK = 2000


class Connection:
    def __init__(self, path):
        self.path = path
        self.config = None
        self.audio_bytes = 0
        self.peak = 0
        self.binary_frames = []  # sizes
        self.end_marker = False
        self.tokens_sent_at = None  # time.monotonic() just before the tokens frame left
        self.text_frames = []
        self.closed = False  # the program dropped (or refused) the connection


class SttServer:
    def __init__(self):
        self.mode = "speech"
        self.tokens = []
        self.close_code = 4001
        self.close_reason = "expired"
        self.refuse_status = "401 Unauthorized"
        self.connections = []
        # Plain HTTP requests (no WebSocket upgrade) go here when it is set:
        # (method, target, headers, body) -> (status, headers, body bytes).
        self.http_handler = None
        self.changed = threading.Condition()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(8)
        self.port = self._listener.getsockname()[1]
        self._closing = False
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def close(self):
        self._closing = True
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        self._thread.join(timeout=5)

    def wait(self, predicate, timeout=20.0, what="server condition"):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}")
                self.changed.wait(left)

    def _notify(self):
        with self.changed:
            self.changed.notify_all()

    # -- transport ---------------------------------------------------------------------------
    def _accept(self):
        while not self._closing:
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(sock,), daemon=True).start()

    def _serve(self, sock):
        with sock:
            try:
                self._session(sock, sock.makefile("rb"))
            except (OSError, ConnectionError, EOFError):
                pass
            self._notify()

    def _session(self, sock, reader):
        request = reader.readline().decode("latin-1").split()
        headers = {}
        while True:
            line = reader.readline().decode("latin-1").strip()
            if not line:
                break
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        if headers.get("upgrade", "").lower() != "websocket":
            # Plain HTTP (the pages ask for notices, for one) is no speech connection.
            self._answer_http(sock, reader, request, headers)
            return
        connection = Connection(request[1] if len(request) > 1 else "")
        with self.changed:
            self.connections.append(connection)
            self.changed.notify_all()
        try:
            self._converse(sock, reader, connection, headers)
        finally:
            connection.closed = True

    def _answer_http(self, sock, reader, request, headers):
        body = self._read_exact(reader, int(headers.get("content-length", "0") or 0))
        method, target = (request + ["", ""])[:2]
        handler = self.http_handler or (lambda *_: ("404 Not Found", {}, b""))
        status, reply_headers, reply = handler(method, target, headers, body)
        head = f"HTTP/1.1 {status}\r\nContent-Length: {len(reply)}\r\nConnection: close\r\n"
        head += "".join(f"{name}: {value}\r\n" for name, value in reply_headers.items())
        sock.sendall(head.encode("utf-8") + b"\r\n" + reply)
        self._notify()

    def _converse(self, sock, reader, connection, headers):
        if self.mode == "refuse":
            sock.sendall(f"HTTP/1.1 {self.refuse_status}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n".encode())
            return
        accept = base64.b64encode(hashlib.sha1((headers["sec-websocket-key"] + WS_GUID).encode()).digest()).decode()
        sock.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
        while True:
            opcode, payload = self._read_message(reader)
            if opcode == 8:
                return
            if opcode == 9:
                self._send(sock, 10, payload)
            elif opcode == 1:
                self._on_text(sock, connection, payload.decode("utf-8"))
            elif opcode == 2:
                self._on_audio(sock, connection, payload)
            self._notify()

    def _read_message(self, reader):
        message, first_opcode = b"", None
        while True:
            head = self._read_exact(reader, 2)
            fin, opcode = head[0] & 0x80, head[0] & 0x0F
            length = head[1] & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read_exact(reader, 2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read_exact(reader, 8))[0]
            mask = self._read_exact(reader, 4) if head[1] & 0x80 else b"\0\0\0\0"
            data = bytearray(self._read_exact(reader, length))
            for i in range(len(data)):
                data[i] ^= mask[i % 4]
            if opcode >= 8:
                return opcode, bytes(data)
            first_opcode = first_opcode or opcode
            message += data
            if fin:
                return first_opcode, message

    @staticmethod
    def _read_exact(reader, count):
        data = reader.read(count) if count else b""
        if len(data) < count:
            raise EOFError
        return data

    @staticmethod
    def _send(sock, opcode, payload):
        length = len(payload)
        if length < 126:
            head = struct.pack(">BB", 0x80 | opcode, length)
        elif length < 65536:
            head = struct.pack(">BBH", 0x80 | opcode, 126, length)
        else:
            head = struct.pack(">BBQ", 0x80 | opcode, 127, length)
        sock.sendall(head + payload)

    def _send_json(self, sock, value):
        self._send(sock, 1, json.dumps(value, ensure_ascii=False).encode("utf-8"))

    # -- script ------------------------------------------------------------------------------
    def _on_text(self, sock, connection, text):
        connection.text_frames.append(text)
        if connection.config is None:
            connection.config = json.loads(text)
            if self.mode == "close":
                self._send(sock, 8, struct.pack(">H", self.close_code) + self.close_reason.encode())
            elif self.mode == "greet":
                connection.tokens_sent_at = time.monotonic()
                self._send_json(sock, {"tokens": self.tokens})
        elif text == "":
            connection.end_marker = True
            self._send_json(sock, {"finished": True})

    def _on_audio(self, sock, connection, payload):
        connection.binary_frames.append(len(payload))
        connection.audio_bytes += len(payload)
        samples = struct.unpack(f"<{len(payload) // 2}h", payload[: len(payload) // 2 * 2])
        if samples:
            connection.peak = max(connection.peak, max(abs(s) for s in samples))
        if self.mode == "speech" and connection.peak >= SPEECH_PEAK and connection.tokens_sent_at is None:
            connection.tokens_sent_at = time.monotonic()
            self._send_json(sock, {"tokens": self.tokens})
