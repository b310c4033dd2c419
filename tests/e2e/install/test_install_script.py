#!/usr/bin/python3
"""scripts/install and scripts/uninstall in a private home: layout, `current` switch, menu entry,
icon, idempotence and removal.

Usage: test_install_script.py --source DIR --build DIR --version X.Y.Z [unittest args]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def snapshot(folder):
    """Every path under `folder` with its type, mode, link target and contents; caches that the
    desktop tools regenerate are left out."""
    result = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            if name.endswith(".cache"):
                continue
            info = os.lstat(path)
            if os.path.islink(path):
                value = ("link", os.readlink(path))
            elif os.path.isdir(path):
                value = ("folder", oct(info.st_mode), info.st_ino)
            else:
                with open(path, "rb") as f:
                    value = ("file", oct(info.st_mode), f.read())
            result[os.path.relpath(path, folder)] = value
    return result


def desktop_entry(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0] == "[Desktop Entry]", lines[0]
    return dict(line.split("=", 1) for line in lines[1:] if "=" in line)


def exec_arguments(value):
    """The arguments of an Exec value as a launcher reads it: string escapes first, then
    arguments split at spaces, where a quoted one escapes " ` $ and backslash with a backslash."""
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    unescaped, i = "", 0
    while i < len(value):
        if value[i] == "\\":
            # Like GLib's key files: any other escape makes the value unreadable.
            assert i + 1 < len(value) and value[i + 1] in escapes, f"bad escape in {value!r}"
            unescaped += escapes[value[i + 1]]
            i += 2
        else:
            unescaped += value[i]
            i += 1
    arguments, current, quoted, i = [], None, False, 0
    while i < len(unescaped):
        c = unescaped[i]
        if quoted:
            if c == "\\" and i + 1 < len(unescaped) and unescaped[i + 1] in '"`$\\':
                current += unescaped[i + 1]
                i += 1
            elif c == '"':
                quoted = False
            else:
                current += c
        elif c == '"':
            quoted, current = True, current or ""
        elif c == " ":
            if current is not None:
                arguments.append(current)
            current = None
        else:
            current = (current or "") + c
        i += 1
    assert not quoted, value
    if current is not None:
        arguments.append(current)
    return arguments


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", header[16:24])


class InstallScriptTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="quillet-install-")
        self.home = os.path.join(self.temp.name, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        os.makedirs(self.data_home)

    def tearDown(self):
        self.temp.cleanup()

    def environment(self):
        # GNOME's settings in a key file of the private home.
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data_home,
                   GSETTINGS_BACKEND="keyfile")
        env.pop("XDG_CONFIG_HOME", None)
        return env

    def gsettings(self, *args):
        result = subprocess.run(["gsettings", *args], env=self.environment(),
                                capture_output=True, text=True, timeout=30, check=True)
        return result.stdout.strip()

    def run_script(self, name, *args, root=None, path_first=None):
        env = self.environment()
        env["QUILLET_BUILD_DIR"] = ARGS.build
        env.pop("QUILLET_INSTALL_ROOT", None)
        if path_first is not None:
            env["PATH"] = path_first + os.pathsep + env["PATH"]
        if root is not None:
            env["QUILLET_INSTALL_ROOT"] = root
        result = subprocess.run(["bash", os.path.join(ARGS.source, "scripts", name), *args],
                                env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, f"{name} failed:\n{result.stdout}\n{result.stderr}")
        return result.stdout

    def check_installed(self, root):
        version = ARGS.version
        self.assertEqual(os.readlink(os.path.join(root, "current")), version)
        for program in ("quillet", "quillet-localserver"):
            path = os.path.join(root, version, "bin", program)
            self.assertTrue(os.access(path, os.X_OK), path)
        program = os.path.join(root, "current", "bin", "quillet")
        printed = subprocess.run([program, "--version"], capture_output=True, text=True, check=True)
        self.assertEqual(printed.stdout.strip(), f"Quillet {version}")
        leftovers = [n for n in os.listdir(root) if n.startswith((".incoming-", ".current-"))]
        self.assertEqual(leftovers, [])

        self.assertEqual(os.readlink(os.path.join(self.home, ".local", "bin", "quillet")), program)

        entry_path = os.path.join(self.data_home, "applications", "quillet.desktop")
        validation = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
        self.assertEqual(validation.returncode, 0, validation.stdout + validation.stderr)
        self.assertEqual(validation.stdout.strip(), "", validation.stdout)
        entry = desktop_entry(entry_path)
        # The menu starts the current program by its absolute path, whatever the path holds.
        self.assertEqual(exec_arguments(entry["Exec"]), [program])
        self.assertEqual(entry["Icon"], "quillet")
        self.assertEqual(entry["Name"], "Quillet")
        self.assertEqual(entry["Name[ko]"], "퀼렛")
        self.assertEqual(entry["Categories"], "Utility;Accessibility;")
        self.assertEqual((entry["Terminal"], entry["StartupNotify"]), ("false", "false"))

        # fcitx5's entry for the addon: its library in the current version, and the one program
        # the addon takes text from.
        with open(os.path.join(self.data_home, "fcitx5", "addon", "quillet-typing.conf")) as f:
            addon = dict(line.strip().split("=", 1) for line in f if "=" in line)
        self.assertEqual(addon["Library"], os.path.join(root, "current", "lib", "quillet", "quillet-fcitx5-typing"))
        self.assertTrue(os.path.isfile(addon["Library"] + ".so"))
        with open(os.path.join(self.home, ".config", "fcitx5", "conf", "quillet-typing.conf")) as f:
            self.assertEqual(f.read(), f"Program={program}\n")

        icons = os.path.join(self.data_home, "icons", "hicolor")
        sizes = [n for n in os.listdir(icons) if os.path.isdir(os.path.join(icons, n))]
        self.assertEqual(len(sizes), 1, sizes)
        width, height = png_size(os.path.join(icons, sizes[0], "apps", "quillet.png"))
        self.assertEqual(sizes[0], f"{width}x{height}")

    def test_default_root_switches_current_keeps_previous_and_is_idempotent(self):
        root = os.path.join(self.home, ".local", "lib", "quillet")
        self.assertEqual(self.run_script("install", "--where").strip(), root)
        # Two earlier installs: 0.9.1 (older) and 0.9.2 (current), and a folder that is no version.
        for old in ("0.9.1", "0.9.2"):
            os.makedirs(os.path.join(root, old, "bin"))
            with open(os.path.join(root, old, "bin", "quillet"), "w") as f:
                f.write(old)
        os.makedirs(os.path.join(root, "my notes"))
        os.symlink("0.9.2", os.path.join(root, "current"))

        self.run_script("install", "--no-build")
        self.check_installed(root)
        self.assertTrue(os.path.isdir(os.path.join(root, "0.9.2")))
        self.assertFalse(os.path.exists(os.path.join(root, "0.9.1")))
        self.assertTrue(os.path.isdir(os.path.join(root, "my notes")))

        before = snapshot(self.temp.name)
        self.run_script("install", "--no-build")
        self.assertEqual(snapshot(self.temp.name), before)

        # A version folder that differs from the build is replaced whole.
        version_folder = os.path.join(root, ARGS.version)
        with open(os.path.join(version_folder, "stray"), "w") as f:
            f.write("not from the build")
        os.remove(os.path.join(version_folder, "bin", "quillet-localserver"))
        self.run_script("install", "--no-build")
        self.check_installed(root)
        self.assertFalse(os.path.exists(os.path.join(version_folder, "stray")))
        self.assertTrue(os.path.isdir(os.path.join(root, "0.9.2")))

        # The GNOME shortcut the program wrote for its hotkey, beside one of the user's own.
        media_keys = "org.gnome.settings-daemon.plugins.media-keys"
        entry_schema = media_keys + ".custom-keybinding"
        users = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/"
        ours = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quillet/"
        self.gsettings("set", media_keys, "custom-keybindings", f"['{users}', '{ours}']")
        self.gsettings("set", f"{entry_schema}:{users}", "binding", "<Super>t")
        self.gsettings("set", f"{entry_schema}:{ours}", "binding", "<Control><Shift>space")

        # Removal takes what the install made and leaves the rest of the home alone. gsettings
        # lists its schemas a line at a time, here slowly: a reader that stops at the line it
        # looks for must not make the removal miss the shortcut.
        slow = os.path.join(self.temp.name, "slow-gsettings")
        os.makedirs(slow)
        real = shutil.which("gsettings")
        with open(os.path.join(slow, "gsettings"), "w") as f:
            f.write("#!/bin/sh\n"
                    "if [ \"$1\" = list-schemas ]; then\n"
                    f"  {real} list-schemas | while read -r line; do echo \"$line\"; sleep 0.01; done\n"
                    "  exit\n"
                    "fi\n"
                    f"exec {real} \"$@\"\n")
        os.chmod(os.path.join(slow, "gsettings"), 0o755)
        self.run_script("uninstall", path_first=slow)
        self.assertEqual(self.gsettings("get", media_keys, "custom-keybindings"), f"['{users}']")
        self.assertEqual(self.gsettings("get", f"{entry_schema}:{users}", "binding"), "'<Super>t'")
        self.assertEqual(self.gsettings("get", f"{entry_schema}:{ours}", "binding"), "''")
        self.assertFalse(os.path.lexists(os.path.join(root, "current")))
        self.assertEqual(sorted(os.listdir(root)), ["my notes"])
        self.assertFalse(os.path.lexists(os.path.join(self.home, ".local", "bin", "quillet")))
        self.assertFalse(os.path.exists(os.path.join(self.data_home, "applications", "quillet.desktop")))
        icons = os.path.join(self.data_home, "icons", "hicolor")
        self.assertEqual([p for _, _, files in os.walk(icons) for p in files if p == "quillet.png"], [])
        self.assertFalse(os.path.exists(os.path.join(self.data_home, "fcitx5", "addon", "quillet-typing.conf")))
        self.assertFalse(os.path.exists(os.path.join(self.home, ".config", "fcitx5", "conf", "quillet-typing.conf")))

    def test_root_with_spaces_and_quotes(self):
        root = os.path.join(self.temp.name, 'install root "with" $pace')
        self.run_script("install", "--no-build", root=root)
        self.check_installed(root)
        self.run_script("uninstall", root=root)
        self.assertFalse(os.path.exists(root))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
