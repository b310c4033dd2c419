#!/usr/bin/python3
"""The stand-in as a client meets it: a sentence streamed in real time (100 ms frames) followed by
silence; prints the time from the end of speech to the final tokens, and the stand-in's memory
(VmRSS) idle, with one recogniser loaded, and with four sessions at once.

Usage: latency_bench.py BUILD_DIR [ROUNDS]"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "localserver"))
import test_bad_input  # noqa: E402
from test_bad_input import CONFIG, BadInput, Client  # noqa: E402


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def speech(sentence):
    work = tempfile.mkdtemp()
    wav, raw = os.path.join(work, "s.wav"), os.path.join(work, "s.raw")
    subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", wav, sentence], check=True)
    subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw],
                   check=True)
    return open(raw, "rb").read()


def one_session(port, token, audio):
    client = Client(port, "/stt?token=" + token)
    client.text(json.dumps(CONFIG))
    frames = [audio[i:i + 3200] for i in range(0, len(audio), 3200)] + [b"\0" * 3200] * 30
    speech_end = None
    final_at = []

    def reader():
        while True:
            opcode, payload = client.read()
            if opcode is None or opcode == 8:
                return
            message = json.loads(payload)
            if any(token.get("is_final") for token in message.get("tokens", [])):
                final_at.append(time.monotonic())
            if message.get("finished"):
                return
    thread = threading.Thread(target=reader)
    thread.start()
    start = time.monotonic()
    for index, frame in enumerate(frames):
        client.send(2, frame)
        if (index + 1) * 3200 >= len(audio) and speech_end is None:
            speech_end = time.monotonic()
        time.sleep(max(0.0, start + (index + 1) * 0.1 - time.monotonic()))
    client.text("")
    thread.join(timeout=30)
    client.close()
    return (final_at[0] - speech_end) if final_at else None


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    binary = os.path.join(build, "localserver", "quillet-localserver")
    test_bad_input.BINARY = binary
    server = subprocess.Popen([binary, "--quiet"], stdout=subprocess.PIPE, text=True)
    address = server.stdout.readline().strip()
    BadInput.address = address
    port = int(address.rsplit(":", 1)[1])
    token = BadInput.sign_in()
    idle = rss_mb(server.pid)
    audio = speech("please send the report to the team before friday")
    latencies = [one_session(port, token, audio) for _ in range(rounds)]
    one = rss_mb(server.pid)
    threads = [threading.Thread(target=one_session, args=(port, token, audio)) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    four = rss_mb(server.pid)
    server.terminate()
    server.wait()
    measured = sorted(x for x in latencies if x is not None)
    print(f"speech end → first final token: median {measured[len(measured) // 2] * 1000:.0f} ms, "
          f"min {measured[0] * 1000:.0f} ms, max {measured[-1] * 1000:.0f} ms over {len(measured)} sessions")
    print(f"stand-in memory (VmRSS): idle {idle:.0f} MB, one recogniser {one:.0f} MB, four sessions at once {four:.0f} MB")


if __name__ == "__main__":
    main()
