#!/usr/bin/python3
"""scripts/package against the programs already built: the package's files and control data,
lintian, and the apt repository folder signed with a key made here, read by gpgv and by apt itself.
A second, newer package joins the same repository and becomes apt's candidate.

Usage: test_package_script.py --script scripts/package --notes packaging/NOTES.md --build DIR [unittest args]
"""
import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
VERSION_UP = "+test1"


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def deb_listing(deb):
    """path -> (mode string, owner, link target or None), as dpkg-deb -c prints them."""
    listing = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        mode, owner, _size, _date, _time, rest = line.split(None, 5)
        path, _, target = rest.partition(" -> ")
        listing[path[1:].rstrip("/") or "/"] = (mode, owner, target or None)
    return listing


class PackageScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quillet-package-")
        cls.gnupg = os.path.join(cls.work, "gnupg")
        os.mkdir(cls.gnupg, 0o700)
        env = dict(os.environ, GNUPGHOME=cls.gnupg)
        run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
             "Quillet test archive <test@quillet.invalid>", "ed25519", "sign", "1d"], env=env)
        cls.fingerprint = re.search(r"^fpr:+([0-9A-F]+):", run(
            ["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=env), re.M).group(1)
        cls.output = os.path.join(cls.work, "dist")
        cls.env = dict(env, QUILLET_BUILD_DIR=ARGS.build, QUILLET_PACKAGE_DIR=cls.output,
                       QUILLET_APT_SIGNING_KEY=cls.fingerprint)
        cls.version = run([os.path.join(ARGS.build, "src", "quillet"), "--version"]).split()[-1]
        cls.arch = run(["dpkg", "--print-architecture"]).strip()
        cls.multiarch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
        run(["bash", ARGS.script, "--no-build"], env=cls.env)
        cls.deb = os.path.join(cls.output, f"quillet_{cls.version}_{cls.arch}.deb")
        cls.repo = os.path.join(cls.output, "apt")
        cls.unpacked = os.path.join(cls.work, "unpacked")
        run(["dpkg-deb", "-R", cls.deb, cls.unpacked])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def read(self, path):
        with open(os.path.join(self.unpacked, path.lstrip("/")), "rb") as f:
            return f.read()

    def control(self):
        fields, key = {}, None
        for line in self.read("DEBIAN/control").decode().splitlines():
            if line.startswith(" "):
                fields[key] += "\n" + line
            else:
                key, _, value = line.partition(": ")
                fields[key] = value
        return fields

    def test_files_where_the_system_reads_them(self):
        listing = deb_listing(self.deb)
        addon = f"/usr/lib/{self.multiarch}/fcitx5/quillet-fcitx5-typing.so"
        expected = {
            "/usr/bin/quillet": "-rwxr-xr-x",
            "/usr/bin/quillet-localserver": "-rwxr-xr-x",
            # found by the program beside ../bin
            "/usr/lib/quillet/quillet-web.so": "-rw-r--r--",
            "/usr/lib/quillet/package-managed": "-rw-r--r--",
            addon: "-rw-r--r--",
            "/usr/share/fcitx5/addon/quillet-typing.conf": "-rw-r--r--",
            "/etc/xdg/fcitx5/conf/quillet-typing.conf": "-rw-r--r--",
            "/usr/share/applications/quillet.desktop": "-rw-r--r--",
            "/etc/xdg/autostart/quillet.desktop": "-rw-r--r--",
            "/usr/share/icons/hicolor/scalable/apps/quillet.svg": "-rw-r--r--",
            "/usr/share/doc/quillet/copyright": "-rw-r--r--",
            "/usr/share/doc/quillet/changelog.gz": "-rw-r--r--",
            "/usr/share/man/man1/quillet.1.gz": "-rw-r--r--",
        }
        for size in (16, 22, 24, 32, 36, 48, 64, 128, 256):
            expected[f"/usr/share/icons/hicolor/{size}x{size}/apps/quillet.png"] = "-rw-r--r--"
        for path, mode in expected.items():
            with self.subTest(path=path):
                self.assertIn(path, listing)
                self.assertEqual(listing[path][0], mode)
        for path, (mode, owner, _) in listing.items():
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                self.assertRegex(path, r"^/(usr|etc)(/|$)|^/$")

        # fcitx5 loads Library= + ".so" from its addon folder; the program named is the packaged one.
        entry = self.read("/usr/share/fcitx5/addon/quillet-typing.conf").decode()
        self.assertIn("Library=quillet-fcitx5-typing\n", entry)
        self.assertIn("Program=/usr/bin/quillet\n", self.read("/etc/xdg/fcitx5/conf/quillet-typing.conf").decode())
        # Each icon is as large as the folder it sits in says.
        for size in (16, 48, 256):
            png = self.read(f"/usr/share/icons/hicolor/{size}x{size}/apps/quillet.png")
            self.assertEqual((int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")), (size, size))
        # Login starts the package's own program, whatever comes first on the path.
        self.assertIn("\nExec=/usr/bin/quillet\n", self.read("/etc/xdg/autostart/quillet.desktop").decode())
        for entry in ("/usr/share/applications/quillet.desktop", "/etc/xdg/autostart/quillet.desktop"):
            with self.subTest(entry=entry):
                run(["desktop-file-validate", os.path.join(self.unpacked, entry.lstrip("/"))])

    def test_control_data(self):
        control = self.control()
        self.assertEqual((control["Package"], control["Version"], control["Architecture"]),
                         ("quillet", self.version, self.arch))
        depends = [d.strip().split()[0] for d in control["Depends"].split(",")]
        for needed in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libpulse0", "fonts-nanum", "fonts-noto-color-emoji"):
            self.assertIn(needed, depends)
        self.assertEqual([d for d in depends if d.endswith("-dev")], [])
        # dpkg keeps an administrator's changes to these over upgrades and removes them on purge.
        conffiles = self.read("DEBIAN/conffiles").decode().split()
        self.assertEqual(sorted(conffiles), ["/etc/xdg/autostart/quillet.desktop",
                                             "/etc/xdg/fcitx5/conf/quillet-typing.conf"])
        changelog = gzip.decompress(self.read("/usr/share/doc/quillet/changelog.gz")).decode()
        self.assertTrue(changelog.startswith(f"quillet ({self.version}) "), changelog)
        # Every file's checksum, as dpkg --verify reads them.
        md5sums = self.read("DEBIAN/md5sums").decode().splitlines()
        files = {p for p, (mode, _, _) in deb_listing(self.deb).items() if mode.startswith("-")}
        self.assertEqual({"/" + line.split(None, 1)[1] for line in md5sums}, files - {
            p for p in files if p.startswith("/etc/")})

    def test_lintian_finds_no_error_and_only_listed_warnings(self):
        report = subprocess.run(["lintian", "--pedantic", self.deb], capture_output=True, text=True)
        lines = report.stdout.splitlines()
        self.assertEqual([line for line in lines if line.startswith("E:")], [], report.stdout)
        with open(ARGS.notes, encoding="utf-8") as f:
            notes = f.read()
        for line in lines:
            if line.startswith("W:"):
                tag = line.split()[2]
                self.assertIn(f"`{tag}`", notes, f"{line}: give its reason in packaging/NOTES.md")

    def test_repository_signature_and_apt(self):
        keyring = os.path.join(self.repo, "quillet-archive-keyring.gpg")
        for name in ("Packages", "Packages.gz", "Release", "InRelease", "Release.gpg", os.path.basename(self.deb)):
            self.assertTrue(os.path.isfile(os.path.join(self.repo, name)), name)
        run(["gpgv", "--keyring", keyring, os.path.join(self.repo, "InRelease")])
        run(["gpgv", "--keyring", keyring, os.path.join(self.repo, "Release.gpg"), os.path.join(self.repo, "Release")])

        # A Release changed after signing no longer verifies.
        tampered = os.path.join(self.work, "Release")
        with open(os.path.join(self.repo, "Release")) as f, open(tampered, "w") as out:
            out.write(f.read().replace("Label: Quillet", "Label: Other"))
        check = subprocess.run(["gpgv", "--keyring", keyring, os.path.join(self.repo, "Release.gpg"), tampered],
                               capture_output=True, text=True)
        self.assertNotEqual(check.returncode, 0)

        self.assertEqual(self.apt_candidate(keyring), self.version)
        # Another key than the one that signed: apt refuses the repository.
        other = os.path.join(self.work, "other-gnupg")
        os.mkdir(other, 0o700)
        env = dict(os.environ, GNUPGHOME=other)
        run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", "Other <other@quillet.invalid>",
             "ed25519", "sign", "1d"], env=env)
        other_keyring = os.path.join(self.work, "other.gpg")
        with open(other_keyring, "wb") as out:
            out.write(subprocess.run(["gpg", "--batch", "--export"], env=env, check=True,
                                     capture_output=True).stdout)
        with self.assertRaises(subprocess.CalledProcessError):
            self.apt_candidate(other_keyring)

        # A newer package joins the same folder: both stay listed, and apt offers the newer one.
        newer = self.version + VERSION_UP
        run(["bash", ARGS.script, "--no-build"],
            env=dict(self.env, QUILLET_PACKAGE_VERSION=newer))
        listed = re.findall(r"^Version: (.+)$", open(os.path.join(self.repo, "Packages")).read(), re.M)
        self.assertEqual(sorted(listed), sorted([self.version, newer]))
        self.assertEqual(self.apt_candidate(keyring), newer)

    def apt_candidate(self, keyring):
        """apt-get update with a private state folder and this repository alone, then the
        candidate version apt would install; raises when apt refuses the repository."""
        state = tempfile.mkdtemp(dir=self.work)
        for folder in ("lists/partial", "cache/archives/partial", "etc/preferences.d", "etc/apt.conf.d"):
            os.makedirs(os.path.join(state, folder))
        sources = os.path.join(state, "etc", "sources.list")
        with open(sources, "w") as f:
            f.write(f"deb [signed-by={keyring}] file:{self.repo} ./\n")
        options = [f"-o=Dir::State::Lists={state}/lists", f"-o=Dir::Cache={state}/cache",
                   f"-o=Dir::Etc::SourceList={sources}", "-o=Dir::Etc::SourceParts=/nonexistent",
                   f"-o=Dir::Etc::PreferencesParts={state}/etc/preferences.d",
                   f"-o=Dir::State::status={state}/status", "-o=Debug::NoLocking=1",
                   "-o=APT::Sandbox::User=root" if os.getuid() == 0 else "-o=Debug::NoDropPrivs=1"]
        open(os.path.join(state, "status"), "w").close()
        update = subprocess.run(["apt-get", "update", "-q", *options], capture_output=True, text=True)
        if update.returncode != 0 or re.search(r"^(W|E): ", update.stderr, re.M):
            raise subprocess.CalledProcessError(update.returncode or 1, "apt-get update", update.stdout,
                                                update.stderr)
        policy = run(["apt-cache", "policy", "quillet", *options])
        return re.search(r"Candidate: (\S+)", policy).group(1)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--notes", required=True)
    parser.add_argument("--build", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
