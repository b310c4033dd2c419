#!/usr/bin/env python3
"""The tests that what changed since a git revision can affect, as a ctest -R expression.

  changed_tests.py --source ROOT --build BUILD [--since REF]

What changed: the files that differ between the working tree and the point where HEAD left REF
(default main), untracked files included; a changed source file counts as a change to the header
of the same name too (the code behind that header changed).
What a test depends on:
- a GoogleTest case: the file that defines it and every header that file's compile read (ninja's
  deps log);
- any other test program (the desktop suites): the same for each of its own files;
- the program itself (the end-to-end tests): everything it is built from, the pages included;
- the scripts in a test's command, the files beside them, and tests/support/; for the page tests
  in tests/ui, the pages in ui/.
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

HEADER_SUFFIXES = (".h", ".hpp")
SOURCE_SUFFIXES = (".cpp", ".cc", ".c")


def git_changed(source, since):
    def lines(*args):
        out = subprocess.run(["git", "-C", source, *args], check=True, capture_output=True, text=True)
        return [line for line in out.stdout.splitlines() if line]

    base = lines("merge-base", "HEAD", since)[0]
    names = lines("diff", "--name-only", base) + lines("ls-files", "--others", "--exclude-standard")
    changed = set()
    for name in names:
        path = os.path.realpath(os.path.join(source, name))
        changed.add(path)
        stem, suffix = os.path.splitext(path)
        if suffix in SOURCE_SUFFIXES:
            changed |= {stem + header for header in HEADER_SUFFIXES}
    return changed


def ninja(build, *args):
    out = subprocess.run(["ninja", "-C", build, *args], check=True, capture_output=True, text=True)
    return out.stdout


def compile_deps(build):
    """Object file (absolute) -> the files its compile read, its source first."""
    deps, current = {}, None
    for line in ninja(build, "-t", "deps").splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = os.path.realpath(os.path.join(build, line.split(":", 1)[0]))
            deps[current] = []
        elif current is not None:
            deps[current].append(os.path.realpath(os.path.join(build, line.strip())))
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
    cmake = os.path.join(source, "cmake") + os.sep
    if any(os.path.basename(path) == "CMakeLists.txt" or path.startswith(cmake) for path in changed):
        return print_selection([test["name"] for test in tests])

    deps = compile_deps(build)
    program = os.path.realpath(os.path.join(build, "src", "quillet"))

    @functools.lru_cache(maxsize=None)
    def own_objects(executable):
        """The objects linked into the program that its own target compiled."""
        relative = os.path.relpath(executable, build)
        objects = []
        for line in ninja(build, "-t", "query", relative).splitlines():
            line = line.strip()
            if line.endswith(".o") and "/cmake_pch" not in line:
                objects.append(os.path.realpath(os.path.join(build, line)))
        return tuple(objects)

    @functools.lru_cache(maxsize=None)
    def everything(executable):
        inputs = set()
        for line in ninja(build, "-t", "inputs", os.path.relpath(executable, build)).splitlines():
            path = os.path.realpath(os.path.join(build, line.strip()))
            inputs.add(path)
            inputs.update(deps.get(path, ()))
        return frozenset(inputs)

    @functools.lru_cache(maxsize=None)
    def case_files(executable):
        """GoogleTest "Suite.Name" -> the files the object defining it read."""
        cases = {}
        pattern = re.compile(r"\b(?:TEST|TEST_F|TEST_P|TYPED_TEST)\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)")
        for obj in own_objects(executable):
            read = deps.get(obj, [])
            if not read:
                continue
            try:
                with open(read[0], errors="replace") as text:
                    found = pattern.findall(text.read())
            except OSError:
                continue
            for suite, name in found:
                cases.setdefault(f"{suite}.{name}", set()).update(read)
        return cases

    def affected(files):
        return any(path in files for path in changed)

    support = os.path.join(source, "tests", "support")
    selected = []
    for test in tests:
        command = list(test.get("command") or [])
        workdir = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"),
                       build)
        folders, hit = set(), False
        gtest_filter = next((arg.split("=", 1)[1] for arg in command if arg.startswith("--gtest_filter=")), None)
        for arg in command:
            # The build folder itself (or NAME=FOLDER, scripts/demo's QUILLET_BUILD_DIR): the test
            # runs or installs the program.
            if os.path.realpath(os.path.join(workdir, arg.split("=", 1)[-1])) == build:
                hit = hit or affected(everything(program))
                continue
            path = os.path.realpath(arg if os.path.isabs(arg) else os.path.join(workdir, arg))
            if not os.path.isfile(path):
                continue
            if path == program:
                hit = hit or affected(everything(path))
            elif path.startswith(build + os.sep):
                cases = case_files(path)
                if gtest_filter and not gtest_filter.startswith("-") and "*" not in gtest_filter:
                    # One case: "Prefix/Suite.Name/Param" or "Suite.Name".
                    parts = gtest_filter.split("/")
                    key = parts[1] if len(parts) == 3 else parts[0]
                    files = cases.get(key)
                    if files is None:  # not found by name: all of the program's own files
                        files = set().union(*cases.values()) if cases else set()
                    hit = hit or affected(files)
                else:
                    own = set()
                    for obj in own_objects(path):
                        own.update(deps.get(obj, ()))
                    hit = hit or affected(own)
            elif path.startswith(source + os.sep):
                folders |= {os.path.dirname(path), support}
        if workdir.startswith(os.path.join(source, "tests", "ui")):
            folders |= {workdir, os.path.join(source, "ui")}
        if hit or any(path.startswith(folder + os.sep) for folder in folders for path in changed):
            selected.append(test["name"])
    print_selection(selected)


def print_selection(names):
    if names:
        print("^(" + "|".join(re.escape(name) for name in names) + ")$")


if __name__ == "__main__":
    main()
