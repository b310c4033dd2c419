#!/usr/bin/env python3
"""Fails when processes that a test run started are still alive after it.

  leftover_processes.py --run RUN_ID [--user USER]... [--wait SECONDS]

A process belongs to the run when its environment holds QUILLET_TEST_RUN=RUN_ID (scripts/test
exports it; whatever the tests start inherits it, daemonising programs and bus-activated
services included) or when it runs as one of the test users (the compositor's user, whose
processes start with an empty environment). The caller and its ancestors are not counted.
Processes may take a moment to end after their test: they are given --wait seconds (default 5).
Prints each leftover with its command line and exits 1 when any remain.
"""
import argparse
import os
import pwd
import sys
import time


def ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            with open(f"/proc/{pid}/stat") as stat:
                pid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
    return pids


def leftovers(marker, uids):
    found = {}
    mine = ancestors()
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in mine:
            continue
        pid = int(name)
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if fields[0] == "Z":
                continue  # ended, waiting for its parent to collect it
            uid = os.stat(f"/proc/{pid}").st_uid
            with open(f"/proc/{pid}/environ", "rb") as environ:
                ours = marker in environ.read().split(b"\0")
            if not ours and uid not in uids:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except (OSError, IndexError):
            continue  # gone meanwhile, or a kernel thread
        if command:
            found[pid] = command
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--wait", type=float, default=5)
    options = parser.parse_args()
    uids = set()
    for user in options.user:
        try:
            uids.add(pwd.getpwnam(user).pw_uid)
        except KeyError:
            pass
    marker = b"QUILLET_TEST_RUN=" + options.run.encode()
    deadline = time.monotonic() + options.wait
    while True:
        found = leftovers(marker, uids)
        if not found or time.monotonic() >= deadline:
            break
        time.sleep(0.1)
    for pid, command in sorted(found.items()):
        print(f"leftover process {pid}: {command}", file=sys.stderr)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
