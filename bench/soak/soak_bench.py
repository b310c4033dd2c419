#!/usr/bin/python3
"""An hour (or --minutes) of dictation with the real program, for leaks: memory, descriptors, threads.

  tests/support/desktop.sh /usr/bin/python3 bench/soak/soak_bench.py --binary BUILD/src/quillet [--minutes 60]

Each round, about two and a half minutes: `quillet --toggle` starts a dictation into a GTK text
window; the scripted STT server greets it with final tokens, which are typed; speech played into the
virtual microphone; 35 s of silence, so the session hibernates (its connection closes); speech again,
which reconnects it; every second round the server drops the connection, so the supervisor
reconnects; then `--toggle` ends it. After every round the program's resident memory (with every
process it started), open descriptors and threads are read from /proc. The first round warms up
(first window, first connection); growth is measured from its end to the end of the last round.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests")
BENCH = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(TESTS, "e2e", "dictation"))
sys.path.insert(0, os.path.join(TESTS, "support"))
sys.path.insert(0, os.path.join(BENCH, "dictation"))
from dictation_bench import descendants, memory_kib  # noqa: E402
from program_home import SNI_HOST, ProgramHome, TestMicrophone, wait_for, wait_for_tray_host  # noqa: E402
from stt_server import SttServer  # noqa: E402
from test_dictation import TextWindow  # noqa: E402


class DroppingServer(SttServer):
    """Greets every connection with tokens and can drop the open ones like a lost network."""

    def __init__(self):
        super().__init__()
        self.mode = "greet"
        self.tokens = [{"text": "soak ", "is_final": True, "start_ms": 0, "end_ms": 300}]
        self.open_sockets = []

    def _on_text(self, sock, connection, text):
        if connection.config is None:
            self.open_sockets.append(sock)
        super()._on_text(sock, connection, text)

    def drop_all(self):
        for sock in self.open_sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.open_sockets = []


def census(pid):
    """(RSS KiB of the program and its processes, open descriptors, threads) of the program."""
    rss = sum(memory_kib(p)[0] for p in descendants(pid))
    descriptors = len(os.listdir(f"/proc/{pid}/fd"))
    threads = len(os.listdir(f"/proc/{pid}/task"))
    own_rss = memory_kib(pid)[0]
    return rss, own_rss, descriptors, threads


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--keep-log", help="copy the program's app.log here at the end")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="quillet-soak-")
    processes = []
    try:
        # A copy, so a rebuild during the hour cannot change the program under test.
        binary = os.path.join(work, "quillet")
        shutil.copy2(options.binary, binary)
        # The windows' web engine is a module the program finds beside itself.
        module = os.path.join(os.path.dirname(options.binary), "quillet-web.so")
        shutil.copy2(module, os.path.join(work, "quillet-web.so"))
        processes.append(subprocess.Popen([sys.executable, SNI_HOST, "serve"]))
        wait_for_tray_host()
        microphone = TestMicrophone(os.path.join(work, "mic"))
        speech = os.path.join(work, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-w", speech, "hello quillet, this is a long test"], check=True,
                       capture_output=True)
        server = DroppingServer()
        home = ProgramHome(os.path.join(work, "home"), PULSE_SERVER=microphone.pulse_server)
        os.makedirs(os.path.dirname(home.settings_path), exist_ok=True)
        with open(home.settings_path, "w", encoding="utf-8") as f:
            f.write('{"server_url": "%s", "auth_token": "soak-token", "language_hints": ["en"]}' % server.url)
        app = subprocess.Popen([binary], env=home.env)
        processes.append(app)
        wait_for(home.tray_items, timeout=60, what="the tray icon")
        window = TextWindow(home.env)

        def toggle():
            subprocess.run([binary, "--toggle"], env=home.env, timeout=20, check=True)

        started = time.monotonic()
        rounds = []
        missed = []
        asleep = []
        round_number = 0
        while time.monotonic() - started < options.minutes * 60 or round_number < 2:
            round_number += 1
            connections = len(server.connections)
            toggle()
            server.wait(lambda: len(server.connections) > connections, what="the session's connection")
            microphone.play(speech)
            time.sleep(35)  # silence: the session hibernates
            microphone.play(speech)  # and wakes up again
            time.sleep(5)
            log = home.log_messages()
            if sum('하이버네이션 해제' in m for m in log) < sum('연결 접기' in m for m in log):
                asleep.append(round_number)  # the words spoken after the fold did not wake it
            if round_number % 2 == 0:
                before = len(server.connections)
                server.drop_all()
                try:
                    server.wait(lambda: len(server.connections) > before, timeout=60, what="the reconnection")
                except AssertionError:
                    # Worth reading, not worth ending the hour for: the round's log tells what happened.
                    missed.append(round_number)
                    print(f"round {round_number}: no reconnection within 60 s; log:", *home.log_messages()[-12:],
                          sep="\n  ", flush=True)
                microphone.play(speech)
            time.sleep(5)
            toggle()
            time.sleep(8)
            if round_number % 5 == 0:
                window.close()
                window = TextWindow(home.env)
            rss, own, descriptors, threads = census(app.pid)
            rounds.append((time.monotonic() - started, rss, own, descriptors, threads))
            print(f"round {round_number:3d} at {rounds[-1][0] / 60:5.1f} min: RSS all {rss / 1024:7.1f} MiB, "
                  f"program {own / 1024:7.1f} MiB, {descriptors} descriptors, {threads} threads", flush=True)

        first, last = rounds[0], rounds[-1]
        hours = (last[0] - first[0]) / 3600
        print(f"\n== soak: {round_number} rounds, {len(server.connections)} connections, "
              f"{(last[0]) / 60:.1f} min ==")
        print(f"program RSS  {first[2] / 1024:.1f} -> {last[2] / 1024:.1f} MiB "
              f"({(last[2] - first[2]) / 1024 / max(hours, 1e-9):+.2f} MiB/h)")
        print(f"all RSS      {first[1] / 1024:.1f} -> {last[1] / 1024:.1f} MiB")
        print(f"descriptors  {first[3]} -> {last[3]}")
        print(f"threads      {first[4]} -> {last[4]}")
        log = home.log_messages()
        print(f"log: {sum('받아쓰기 시작' in m for m in log)} starts, "
              f"{sum('연결 접기' in m for m in log)} hibernations, "
              f"{sum('하이버네이션 해제' in m for m in log)} wake-ups, "
              f"{sum('재연결 시도' in m for m in log)} reconnection attempts")
        print(f"rounds whose speech after the fold did not wake the session: {asleep or 'none'}")
        print(f"rounds without a reconnection after the drop: {missed or 'none'}")
        if options.keep_log:
            shutil.copy(home.log_path, options.keep_log)
        window.close()
        server.close()
        microphone.stop()
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
