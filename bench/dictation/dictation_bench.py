#!/usr/bin/python3
"""Idle cost, memory, indicator latency and typing latency of the real program on the test desktop.

  tests/support/desktop.sh /usr/bin/python3 bench/dictation/dictation_bench.py --binary BUILD/src/quillet

Idle: the program runs with settings and a tray host but no dictation; over --idle-seconds the
CPU time, voluntary context switches per thread (each one a wake-up) and memory (RSS, PSS) of the program
and every process it started are read from /proc: right after start-up (with the web engine and
GL libraries the program has mapped), and from --after-seconds after the last dictation ended.

Dictation: the same readings over the session that types the tokens (wake-ups per second of
each thread, CPU of the program over the session).

Indicator: --rounds times, the hotkey press (its raw key event at the X server) to the indicator
window being viewable, once after the indicator was released (or never existed) and once while
it is kept between back-to-back sessions.

Settings: memory of every process with the settings window open.

Latency: one dictation into a focused GTK text field; after the played speech the scripted STT
server sends --tokens final tokens one message at a time, 700 ms apart, half ASCII words and half
Korean words (which need a keymap change). Each latency is the time from the moment the server
hands a message to its socket to the first key press the X server reports afterwards (an XInput2
raw event, read by this script on its own connection). Both sides read CLOCK_MONOTONIC.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import display
from Xlib.ext import xinput

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests")
sys.path.insert(0, os.path.join(TESTS, "e2e", "dictation"))
sys.path.insert(0, os.path.join(TESTS, "support"))
from program_home import SNI_HOST, ProgramHome, wait_for, wait_for_tray_host  # noqa: E402
from stt_server import SttServer  # noqa: E402
from test_dictation import HOTKEY_KEYS, MICROPHONE, TextWindow  # noqa: E402

TOKEN = "bench-token"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
TOKEN_GAP_S = 0.7


# -- /proc readings --------------------------------------------------------------------------
def descendants(root_pid):
    """The program and every process below it (web processes, helpers)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, queue = [], [root_pid]
    while queue:
        pid = queue.pop()
        found.append(pid)
        queue.extend(children.get(pid, []))
    return found


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def process_name(pid):
    return read_text(f"/proc/{pid}/comm").strip()


def cpu_ticks(pid):
    stat = read_text(f"/proc/{pid}/stat")
    if not stat:
        return 0
    fields = stat.rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def thread_switches(pid):
    """{(pid, tid, thread name): voluntary context switches}

    A thread that sleeps and is woken switches voluntarily once; an involuntary switch is a
    preemption by another busy process, which says more about the machine than the program."""
    result = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return result
    for tid in tids:
        status = read_text(f"/proc/{pid}/task/{tid}/status")
        values = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
        if "voluntary_ctxt_switches" in values:
            switches = int(values["voluntary_ctxt_switches"])
            result[(pid, int(tid), values["Name"].strip())] = switches
    return result


def memory_kib(pid):
    """(resident, proportional) set size in KiB."""
    rollup = read_text(f"/proc/{pid}/smaps_rollup")
    values = {}
    for line in rollup.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
            values[parts[0][:-1]] = int(parts[1])
    return values.get("Rss", 0), values.get("Pss", 0)


MAPPED_LIBRARIES = ("libwebkit2gtk", "libjavascriptcoregtk", "libLLVM", "libEGL", "libGLX_mesa", "swrast_dri")


def mapped_libraries(pid):
    maps = read_text(f"/proc/{pid}/maps")
    return [name for name in MAPPED_LIBRARIES if name in maps]


class Readings:
    """CPU ticks and per-thread context switches of the program's processes at one moment."""

    def __init__(self, root_pid):
        self.at = time.monotonic()
        self.pids = descendants(root_pid)
        self.cpu = {pid: cpu_ticks(pid) for pid in self.pids}
        self.switches = {}
        for pid in self.pids:
            self.switches.update(thread_switches(pid))


def measure_idle(root_pid, seconds, label):
    before = Readings(root_pid)
    time.sleep(seconds)
    report_span(root_pid, before, f"idle, {label}: {seconds} s")


def report_span(root_pid, before, title):
    seconds = time.monotonic() - before.at
    cpu_before, switches_before = before.cpu, before.switches
    pids = descendants(root_pid)
    print(f"\n== {title} ==")
    print(f"{'process':<24}{'pid':>8}{'CPU s':>9}{'wake-ups':>10}{'RSS MiB':>10}{'PSS MiB':>10}")
    totals = [0.0, 0, 0, 0]
    woken = []
    for pid in pids:
        cpu = (cpu_ticks(pid) - cpu_before.get(pid, 0)) / CLOCK_TICKS
        wakeups = 0
        for key, value in thread_switches(pid).items():
            delta = value - switches_before.get(key, 0)
            wakeups += delta
            if delta:
                woken.append((key, delta))
        rss, pss = memory_kib(pid)
        totals = [totals[0] + cpu, totals[1] + wakeups, totals[2] + rss, totals[3] + pss]
        print(f"{process_name(pid):<24}{pid:>8}{cpu:>9.2f}{wakeups:>10}{rss / 1024:>10.1f}{pss / 1024:>10.1f}"
              f"  {' '.join(mapped_libraries(pid))}")
    print(f"{'all':<24}{'':>8}{totals[0]:>9.2f}{totals[1]:>10}{totals[2] / 1024:>10.1f}{totals[3] / 1024:>10.1f}")
    print(f"CPU {100 * totals[0] / seconds:.2f} % of a core over {seconds:.1f} s; "
          f"wake-ups of the program's own process {program_wakeups(root_pid, switches_before) / seconds:.1f}/s")
    for (pid, tid, name), delta in sorted(woken, key=lambda item: -item[1]):
        print(f"  thread {name!r} ({process_name(pid)} {tid}): {delta} wake-ups, {delta / seconds:.2f}/s")


def program_wakeups(root_pid, switches_before):
    return sum(value - switches_before.get(key, 0) for key, value in thread_switches(root_pid).items())


def report_memory(root_pid, title):
    print(f"\n== memory, {title} ==")
    rss_total = pss_total = 0
    for pid in descendants(root_pid):
        rss, pss = memory_kib(pid)
        rss_total, pss_total = rss_total + rss, pss_total + pss
        print(f"{process_name(pid):<24}{pid:>8}{rss / 1024:>10.1f}{pss / 1024:>10.1f}  {' '.join(mapped_libraries(pid))}")
    print(f"{'all':<24}{'':>8}{rss_total / 1024:>10.1f}{pss_total / 1024:>10.1f}")


# -- windows as the X server sees them -------------------------------------------------------
class Windows:
    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        self.net_wm_name = self.display.intern_atom("_NET_WM_NAME")
        self.utf8 = self.display.intern_atom("UTF8_STRING")

    def _title(self, window):
        try:
            prop = window.get_full_property(self.net_wm_name, self.utf8)
            return prop.value.decode("utf-8", "replace") if prop else None
        except Exception:
            return None

    def _walk(self, window):
        try:
            children = window.query_tree().children
        except Exception:
            return
        for child in children:
            yield child
            yield from self._walk(child)

    def viewable(self, title):
        from Xlib import X
        self.display.sync()
        for window in self._walk(self.root):
            if self._title(window) == title:
                try:
                    if window.get_attributes().map_state == X.IsViewable:
                        return True
                except Exception:
                    pass
        return False

    def wait_hidden(self, title, timeout=20.0):
        deadline = time.monotonic() + timeout
        while self.viewable(title):
            if time.monotonic() > deadline:
                raise AssertionError(f"window {title!r} never hid")
            time.sleep(0.02)

    def wait_viewable(self, title, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.viewable(title):
                return time.monotonic_ns()
            time.sleep(0.005)
        raise AssertionError(f"window {title!r} never became viewable")


# -- key presses as the X server sees them ---------------------------------------------------
class KeyPressClock(threading.Thread):
    """Records CLOCK_MONOTONIC at every raw key press the X server reports."""

    def __init__(self):
        super().__init__(daemon=True)
        self.display = display.Display()
        self.display.xinput_query_version()
        self.display.screen().root.xinput_select_events([(xinput.AllDevices, xinput.RawKeyPressMask)])
        self.display.flush()
        self.presses = []
        self.lock = threading.Lock()

    def run(self):
        while True:
            event = self.display.next_event()
            now = time.monotonic_ns()
            if getattr(event, "evtype", None) == xinput.RawKeyPress:
                with self.lock:
                    self.presses.append(now)

    def last_between(self, start, end):
        with self.lock:
            return max((t for t in self.presses if start <= t <= end), default=start)

    def first_after(self, instant):
        with self.lock:
            return next((t for t in self.presses if t >= instant), None)


class TokenStream(SttServer):
    """Once speech has arrived, sends each scripted token in its own message and records when."""

    def __init__(self, words):
        super().__init__()
        self.words = words
        self.sent_at = []
        self.send_lock = threading.Lock()

    def _send(self, sock, opcode, payload):
        with self.send_lock:
            SttServer._send(sock, opcode, payload)

    def _on_audio(self, sock, connection, payload):
        samples = memoryview(payload).cast("h") if len(payload) % 2 == 0 else []
        connection.audio_bytes += len(payload)
        connection.binary_frames.append(len(payload))
        if samples:
            connection.peak = max(connection.peak, max(abs(s) for s in samples))
        if connection.peak >= 2000 and connection.tokens_sent_at is None:
            connection.tokens_sent_at = time.monotonic()
            threading.Thread(target=self._stream, args=(sock,), daemon=True).start()

    def _stream(self, sock):
        time.sleep(1.0)  # past the played speech, so typing shares the machine with little else
        for index, word in enumerate(self.words):
            frame = json.dumps({"tokens": [{"text": word, "is_final": True, "start_ms": 100 + index * 700,
                                            "end_ms": 500 + index * 700}]}, ensure_ascii=False).encode("utf-8")
            self.sent_at.append(time.monotonic_ns())
            self._send(sock, 1, frame)
            time.sleep(TOKEN_GAP_S)
        self._notify()


def report_latency(name, latencies_ms):
    if not latencies_ms:
        print(f"{name}: no samples")
        return
    ordered = sorted(latencies_ms)
    p90 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]
    print(f"{name}: n={len(ordered)} median {statistics.median(ordered):.2f} ms, "
          f"min {ordered[0]:.2f}, p90 {p90:.2f}, max {ordered[-1]:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--after-seconds", type=int, default=60)
    parser.add_argument("--tokens", type=int, default=30)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--listen-seconds", type=int, default=10)
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)

    work = tempfile.mkdtemp(prefix="quillet-bench-dictation-")
    mic_dir = os.path.join(work, "mic")
    out = subprocess.run([MICROPHONE, "start", mic_dir], check=True, capture_output=True, text=True).stdout
    speech = os.path.join(work, "speech.wav")
    subprocess.run(["espeak-ng", "-v", "en", "-w", speech, "hello quillet"], check=True, capture_output=True)
    tray_host = subprocess.Popen([sys.executable, SNI_HOST, "serve"])
    home = ProgramHome(work, PULSE_SERVER=out.strip().split("=", 1)[1])
    env = home.env

    words = [(f" word{i}" if i % 2 == 0 else f" 단어{i}") for i in range(options.tokens)]
    server = TokenStream(words)
    os.makedirs(os.path.dirname(home.settings_path))
    with open(home.settings_path, "w", encoding="utf-8") as f:
        json.dump({"server_url": server.url, "auth_token": TOKEN, "language_hints": ["ko"]}, f)

    def logged(message):
        return message in home.log_messages()

    def count(message):
        return home.log_messages().count(message)

    windows = Windows()
    latencies_ms = {"after a release (or first)": [], "kept between sessions": []}

    def press_hotkey():
        subprocess.run(["xdotool", "key", "--clearmodifiers", HOTKEY_KEYS], check=True, env=env)

    def toggle(line):
        """Presses the hotkey until `line` is logged once more; on a loaded machine the X server's
        key repeat can turn one press into two, and the program ignores the second as a repeat."""
        before = count(line)
        for _ in range(3):
            press_hotkey()
            try:
                wait_for(lambda: count(line) > before, timeout=5, what=line)
                return
            except AssertionError:
                print(f"(pressed again for {line!r})", file=sys.stderr)
        raise AssertionError(f"{line!r} never logged")

    def indicator_latency(kind):
        before = time.monotonic_ns()
        toggle("받아쓰기 시작")
        shown = windows.wait_viewable("overlay")
        pressed = keys.last_between(before, shown)
        latencies_ms[kind].append((shown - pressed) / 1e6)

    def stop_session():
        toggle("받아쓰기 종료(수동 토글)")
        windows.wait_hidden("overlay")
        return time.monotonic()

    program, window = None, None
    try:
        wait_for_tray_host()
        program = subprocess.Popen([binary], env=env)
        wait_for(lambda: logged("트레이: 아이콘 표시"), timeout=60, what="the tray icon")
        time.sleep(5)
        measure_idle(program.pid, options.idle_seconds, "after start-up, no window opened yet")

        keys = KeyPressClock()
        keys.start()
        window = TextWindow(env)
        indicator_latency("after a release (or first)")
        during = Readings(program.pid)
        server.wait(lambda: server.connections and server.connections[0].config is not None, what="configuration")
        subprocess.run([MICROPHONE, "play", mic_dir, speech], check=True)
        expected = "".join(words)
        wait_for(lambda: window.text() == expected, timeout=10 + len(words) * TOKEN_GAP_S * 2,
                 what="every word in the text field")
        report_span(program.pid, during, "during dictation (speech, then typing as tokens arrive)")
        ended_at = stop_session()

        latencies = {"ASCII": [], "Korean": []}
        for index, sent in enumerate(server.sent_at):
            pressed = keys.first_after(sent)
            kind = "ASCII" if index % 2 == 0 else "Korean"
            latencies[kind].append((pressed - sent) / 1e6)
        print("\n== final token sent -> first key press at the X server (polish off) ==")
        report_latency("all words", latencies["ASCII"] + latencies["Korean"])
        report_latency("ASCII words (keys in the layout)", latencies["ASCII"])
        report_latency("Korean words (spare keys remapped)", latencies["Korean"])

        listened = False
        for _ in range(options.rounds):
            released = count("숨긴 창 해제: overlay")
            wait_for(lambda: count("숨긴 창 해제: overlay") > released, timeout=120, what="the indicator's release")
            indicator_latency("after a release (or first)")
            stop_session()
            time.sleep(1)
            indicator_latency("kept between sessions")
            if not listened:
                listening = Readings(program.pid)
                time.sleep(options.listen_seconds)
                report_span(program.pid, listening, f"dictation listening to the microphone, no typing: "
                                                    f"{options.listen_seconds} s")
                listened = True
            ended_at = stop_session()
        print("\n== hotkey press (X server) -> indicator viewable ==")
        for kind, values in latencies_ms.items():
            report_latency(kind, values)

        time.sleep(max(0.0, ended_at + options.after_seconds - time.monotonic()))
        report_memory(program.pid, f"{options.after_seconds} s after the last dictation ended, no window visible")
        measure_idle(program.pid, options.idle_seconds, f"from {options.after_seconds} s after the last dictation")

        home.click_tray("설정")
        windows.wait_viewable("퀼렛 설정")
        time.sleep(5)
        report_memory(program.pid, "settings window open")
    except BaseException:
        print("\n".join(["program log, last lines:"] + home.log_messages()[-40:]), file=sys.stderr)
        raise
    finally:
        if window:
            window.close()
        if program and program.poll() is None:
            home.click_tray("종료")
            try:
                program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                program.kill()
        tray_host.terminate()
        server.close()
        subprocess.run([MICROPHONE, "stop", mic_dir], check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
