#!/usr/bin/python3
"""scripts/screenshots: every scene written when every character has a font; with the emoji font
hidden, a loud failure naming the characters and the scenes, and no picture of those scenes.

Usage: test_screenshots.py --script scripts/screenshots --page ui/index.html [unittest args]
(the page is named for the test selection only: the script renders the pages beside it)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
SCENES = {"settings-general-signed-out", "settings-general-signed-in", "settings-indicator", "settings-hotkey",
          "indicator-listening", "indicator-countdown", "indicator-notice", "indicator-update"}
# The purpose cards' icons are emoji; the other scenes show none.
WITH_EMOJI = {"settings-general-signed-out", "settings-general-signed-in"}
NO_EMOJI_FONT = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><glob>/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf</glob></rejectfont></selectfont>
</fontconfig>
"""


class Screenshots(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillet-screenshots-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def shoot(self, name, **env):
        out = os.path.join(self.work, name)
        run = subprocess.run(["bash", ARGS.script, out],
                             capture_output=True, text=True, timeout=240, env=dict(os.environ, **env))
        written = {f[:-4] for f in os.listdir(out) if f.endswith(".png")}
        return run, written

    def test_scenes_with_and_without_a_font_for_every_character(self):
        self.assertTrue(os.path.exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"),
                        "fonts-noto-color-emoji is installed (scripts/setup)")
        run, written = self.shoot("fonts")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(written, SCENES)

        config = os.path.join(self.work, "no-emoji.conf")
        with open(config, "w") as f:
            f.write(NO_EMOJI_FONT)
        run, written = self.shoot("no-emoji", FONTCONFIG_FILE=config)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(written, SCENES - WITH_EMOJI)
        for scene in WITH_EMOJI:
            self.assertIn(f"{scene}: no installed font has a glyph for", run.stderr)
        self.assertIn("U+1F4BB 💻", run.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--page", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
