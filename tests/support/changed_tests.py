#!/usr/bin/env python3
"""The tests that what changed since a git revision can affect, as a ctest -R expression.

  changed_tests.py --source ROOT --build BUILD [--since REF]

What changed: the files that differ between the working tree and the point where HEAD left REF
(default main), untracked files included. What a test depends on:
- the programs in its command (and the one its --binary names): every file ninja needs to build
  them, each object with the headers the compiler read (ninja's deps log), generated files with
  what they are made from (the pages and icons for the program);
- the scripts in its command, the files beside them, and tests/support/;
- for the page tests in tests/ui, the pages in ui/.
A change to the build itself (a CMakeLists.txt, cmake/) selects every test. Prints nothing when
no test is affected. Needs a build folder made with the Ninja generator.
"""
import argparse
import functools
import json
import os
import re
import subprocess
import sys


def git_changed(source, since):
    def lines(*args):
        out = subprocess.run(["git", "-C", source, *args], check=True, capture_output=True, text=True)
        return [line for line in out.stdout.splitlines() if line]

    base = lines("merge-base", "HEAD", since)[0]
    names = lines("diff", "--name-only", base) + lines("ls-files", "--others", "--exclude-standard")
    return {os.path.realpath(os.path.join(source, name)) for name in names}


def ninja(build, *args):
    out = subprocess.run(["ninja", "-C", build, *args], check=True, capture_output=True, text=True)
    return out.stdout


def header_deps(build):
    """Object file (absolute) -> the files its compile read."""
    deps, current = {}, None
    for line in ninja(build, "-t", "deps").splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = os.path.realpath(os.path.join(build, line.split(":", 1)[0]))
            deps[current] = set()
        elif current is not None:
            deps[current].add(os.path.realpath(os.path.join(build, line.strip())))
    return deps


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--since", default="main")
    options = parser.parse_args()
    source = os.path.realpath(options.source)
    build = os.path.realpath(options.build)
    if not os.path.exists(os.path.join(build, "build.ninja")):
        sys.exit(f"changed_tests: {build} was not made with the Ninja generator")

    changed = git_changed(source, options.since)
    tests = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                                      capture_output=True, text=True).stdout)["tests"]
    names = [test["name"] for test in tests]
    if any(os.path.basename(path) == "CMakeLists.txt" or path.startswith(os.path.join(source, "cmake") + os.sep)
           for path in changed):
        return print_selection(names)

    objects = header_deps(build)

    @functools.lru_cache(maxsize=None)
    def program_inputs(program):
        relative = os.path.relpath(program, build)
        inputs = set()
        for line in ninja(build, "-t", "inputs", relative).splitlines():
            path = os.path.realpath(os.path.join(build, line.strip()))
            inputs.add(path)
            inputs |= objects.get(path, set())
        return frozenset(inputs)

    support = os.path.join(source, "tests", "support")
    selected = []
    for test in tests:
        command = list(test.get("command") or [])
        workdir = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"),
                       build)
        files, folders = set(), set()
        for arg in command:
            path = os.path.realpath(arg if os.path.isabs(arg) else os.path.join(workdir, arg))
            if not os.path.isfile(path):
                continue
            if path.startswith(build + os.sep):
                files |= program_inputs(path)
            elif path.startswith(source + os.sep):
                folders |= {os.path.dirname(path), support}
        if workdir.startswith(os.path.join(source, "tests", "ui")):
            folders |= {workdir, os.path.join(source, "ui")}
        if any(path in files or any(path.startswith(folder + os.sep) for folder in folders)
               for path in changed):
            selected.append(test["name"])
    print_selection(selected)


def print_selection(names):
    if names:
        print("^(" + "|".join(re.escape(name) for name in names) + ")$")


if __name__ == "__main__":
    main()
