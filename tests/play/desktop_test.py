#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""quavix-play on a free desktop, after `cmake --install` into a fresh prefix.

Everything runs in a sandbox of temporary HOME and XDG directories (the recipe of the
quavix-defaults end-to-end test); the prefix's share directory is on XDG_DATA_DIRS before the
system's, so that what was just installed is what is tested even where a quavix package is
installed on the machine itself. The desktop's own tools look at it: gio for file types and default applications,
quavix-defaults, and xdg-open as a GNOME session runs it (through gio open). A Terminal=true
entry is started in a terminal emulator; here every terminal GLib looks for is a small
script that notes how it was called and then runs the command, so the player really plays
(to SDL's disk driver, for a second, then a scripted q) and its sound is compared with
quavix-render's.

Usage: desktop_test.py CMAKE BUILD-DIRECTORY DEMO-MODULE [unittest arguments]
"""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

CMAKE = BUILD = DEMO = None  # from the command line
RATE = 48000
# The terminals GLib 2.74 tries for Terminal=true entries, and the fallbacks of xdg-open.
TERMINALS = ["xdg-terminal-exec", "gnome-terminal", "mate-terminal", "xfce4-terminal", "tilix", "konsole", "nxterm",
             "color-xterm", "rxvt", "dtterm", "xterm", "x-terminal-emulator"]
TERMINAL = """#!/bin/sh
# Notes the call, then runs the command as the terminal would.
printf '%s\\n' "$(basename "$0")" "$@" > "$SANDBOX/terminal-call"
case "$1" in -e|-x|--) shift ;; esac
exec "$@" > "$SANDBOX/player-output" 2>&1
"""


def need(program):
    path = shutil.which(program, path="/usr/local/bin:/usr/bin:/bin")
    if not path:
        raise SystemExit(f"desktop_test.py: {program} is missing (install libglib2.0-bin, shared-mime-info, "
                         "xdg-utils, desktop-file-utils)")
    return path


class InstalledDesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="quavix-play-desktop-")
        cls.prefix = os.path.join(cls.root, "prefix")
        r = subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix], capture_output=True, timeout=300)
        if r.returncode != 0:
            raise RuntimeError("cmake --install failed:\n" + r.stdout.decode() + r.stderr.decode())
        cls.install_log = r.stdout.decode()
        os.makedirs(os.path.join(cls.root, "bin"))
        for name in TERMINALS:
            path = os.path.join(cls.root, "bin", name)
            with open(path, "w") as f:
                f.write(TERMINAL)
            os.chmod(path, 0o755)
        with open(DEMO, "rb") as f:
            cls.demo = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.sandbox = tempfile.mkdtemp(prefix="sandbox-", dir=self.root)
        for d in ("home", "config", "config-dirs", "data", "files"):
            os.makedirs(os.path.join(self.sandbox, d))
        self.env = {
            "PATH": os.pathsep.join([os.path.join(self.root, "bin"), os.path.join(self.prefix, "bin"),
                                     "/usr/local/bin", "/usr/bin", "/bin"]),
            "HOME": os.path.join(self.sandbox, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.sandbox, "config"),
            "XDG_CONFIG_DIRS": os.path.join(self.sandbox, "config-dirs"),
            "XDG_DATA_HOME": os.path.join(self.sandbox, "data"),
            "XDG_DATA_DIRS": os.pathsep.join([os.path.join(self.prefix, "share"), "/usr/share"]),
            "XDG_CURRENT_DESKTOP": "GNOME",
            "GIO_USE_VFS": "local",
            "LANG": "C.UTF-8",
            "SANDBOX": self.sandbox,
        }

    def file(self, name, content):
        path = os.path.join(self.sandbox, "files", name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def run_tool(self, *args):
        r = subprocess.run(list(args), env=self.env, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, f"{args}: {r.stderr.decode()}")
        return r.stdout.decode()

    def content_type(self, path):
        out = self.run_tool(need("gio"), "info", "--attributes=standard::content-type", path)
        return out.rsplit("standard::content-type: ", 1)[1].strip()

    def test_install_puts_everything_in_place_and_updates_the_databases(self):
        for path in ("bin/quavix-play", "share/man/man1/quavix-play.1", "share/applications/quavix-play.desktop",
                     "share/mime/packages/quavix.xml", "share/mime/mime.cache", "share/applications/mimeinfo.cache"):
            self.assertTrue(os.path.exists(os.path.join(self.prefix, path)), path)
        entry = os.path.join(self.prefix, "share/applications/quavix-play.desktop")
        r = subprocess.run([need("desktop-file-validate"), entry], capture_output=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, b""))
        # Opening files goes to the player already running; the action starts another one.
        keys = configparser.ConfigParser(interpolation=None)
        keys.optionxform = str
        keys.read(entry)
        self.assertEqual(keys["Desktop Entry"]["Exec"], "quavix-play --one-instance --wait-on-error %F")
        self.assertEqual(keys["Desktop Action new-player"]["Exec"], "quavix-play --wait-on-error %F")

    def test_files_are_typed_by_name_and_by_content(self):
        hvl = self.demo
        ahx = b"THX\x02" + bytes(60)
        cases = {
            "song.hvl": (hvl, "audio/x-hvl"),
            "SONG.HVL": (hvl, "audio/x-hvl"),
            "tune.ahx": (ahx, "audio/x-ahx"),
            "tune.thx": (ahx, "audio/x-ahx"),
            "AHX.tune": (ahx, "audio/x-ahx"),
            # An Amiga-style name alone does not make text a module: the content decides.
            "AHX.readme": (b"Songs by the same composer:\n  AHX.first-tune\n", "text/plain"),
            "hvl-without-extension": (hvl, "audio/x-hvl"),
            "hvl0-without-extension": (b"HVL\x00" + bytes(60), "audio/x-hvl"),
            "ahx0-without-extension": (b"THX\x00" + bytes(60), "audio/x-ahx"),
            "thx3-without-extension": (b"THX\x03" + bytes(60), "application/octet-stream"),
            "hvl2-without-extension": (b"HVL\x02" + bytes(60), "application/octet-stream"),
        }
        for name, (content, expected) in cases.items():
            with self.subTest(name=name):
                path = self.file(name, content)
                self.assertEqual(self.content_type(path), expected)
                self.assertEqual(self.run_tool(need("xdg-mime"), "query", "filetype", path).strip(), expected)
        out = self.run_tool(need("gio"), "mime", "audio/x-ahx")
        self.assertIn("quavix-play.desktop", out)

    def test_without_the_package_the_types_are_unknown(self):
        # What a stock system says, for contrast: only the entry, none of the types.
        apps = os.path.join(self.sandbox, "data", "applications")
        os.makedirs(apps)
        shutil.copy(os.path.join(self.prefix, "share/applications/quavix-play.desktop"), apps)
        self.env["XDG_DATA_DIRS"] = "/usr/share"
        if self.content_type(self.file("x.hvl", self.demo)) != "application/octet-stream":
            self.skipTest("the machine's own shared-mime-info knows the types (a quavix package installed?)")
        r = subprocess.run([os.path.join(self.prefix, "bin/quavix-defaults"), "set", "quavix-play.desktop", "ahx", "hvl"],
                           env=self.env, capture_output=True, timeout=60)
        self.assertEqual((r.stdout.decode(), r.returncode), ("ahx\tERR no-uti\nhvl\tERR no-uti\n", 1))

    def test_defaults_and_double_click(self):
        out = self.run_tool(need("gio"), "mime", "audio/x-hvl")
        self.assertTrue(out.startswith("Default application for “audio/x-hvl”: quavix-play.desktop"), out)
        r = subprocess.run(["quavix-defaults", "set", "quavix-play.desktop", "ahx", "hvl"], env=self.env,
                           capture_output=True, timeout=60)
        self.assertEqual((r.stdout.decode(), r.stderr.decode(), r.returncode), ("ahx\tOK\nhvl\tOK\n", "", 0))
        self.assertEqual(self.run_tool(need("xdg-mime"), "query", "default", "audio/x-ahx").strip(), "quavix-play.desktop")

        # Opening the file as the desktop does: a terminal starts quavix-play with the file.
        song = self.file("my song.hvl", self.demo)
        keys = self.file("keys", f"{RATE} q\n".encode())
        device = os.path.join(self.sandbox, "device.raw")
        self.env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=device, QUAVIX_PLAY_TEST_KEYS=keys)
        # No controlling terminal, as for a program started from the desktop.
        r = subprocess.run([need("xdg-open"), song], env=self.env, capture_output=True, timeout=60,
                           start_new_session=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        output = os.path.join(self.sandbox, "player-output")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and "Lanternfish" not in self.read(output):
            time.sleep(0.1)
        with open(os.path.join(self.sandbox, "terminal-call")) as f:
            call = f.read().splitlines()
        self.assertIn(call[0], TERMINALS)
        self.assertIn(call[1], ("-e", "-x", "--"))
        # A second file opened hands itself to this player; an error waits for a key.
        self.assertEqual(call[2:], ["quavix-play", "--one-instance", "--wait-on-error", song])
        # The player went on to play it: one line, and the first second of the song.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not self.player_done():
            time.sleep(0.1)
        lines = [l for l in self.read(output).splitlines() if not l.startswith("CRITICAL: ")]
        self.assertEqual(lines, ["Lanternfish (1:39)"])
        render = os.path.join(self.sandbox, "render.raw")
        subprocess.run([os.path.join(self.prefix, "bin/quavix-render"), song, "--rate", str(RATE), "-o", render],
                       check=True, capture_output=True)
        with open(device, "rb") as f:
            recorded = f.read()
        with open(render, "rb") as f:
            expected = f.read()[:RATE * 4]
        start = len(recorded) - len(recorded.lstrip(b"\0")) - (len(expected) - len(expected.lstrip(b"\0")))
        start -= start % 4
        self.assertEqual(recorded[start:start + len(expected)], expected)

    def player_done(self):
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if f"SANDBOX={self.sandbox}".encode() in f.read().split(b"\0"):
                        return False
            except OSError:
                continue
        return True

    @staticmethod
    def read(path):
        try:
            with open(path) as f:
                return f.read()
        except OSError:
            return ""


def main():
    global CMAKE, BUILD, DEMO
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    CMAKE, BUILD, DEMO = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    del sys.argv[1:4]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
